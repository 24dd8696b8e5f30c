#pragma once

#include <QString>
#include <QStringView>

namespace telvora {

// What a desktop notification of a call says: a summary and the body, as plain text.
struct NoticeText {
    QString summary;
    QString body;

    friend bool operator==(const NoticeText& a, const NoticeText& b)
    {
        return a.summary == b.summary && a.body == b.body;
    }
    friend bool operator!=(const NoticeText& a, const NoticeText& b) { return !(a == b); }
};

// Calls that arrive while the window is not the active one, and what the user is told of them: the first
// asks the desktop to draw attention to the window, and each is announced in a notification that names the
// newest number and counts the calls since the window was last active. Coming to the window ends it.
class CallNotice {
public:
    enum class State {
        Watched, // the window is the active one: the user sees each call there
        Away,    // the window is not active, and no call has come since it was
        Called,  // calls have come since the window was last active; a notice is up
    };

    // What a number reaching the number area asks for.
    enum class Reaction {
        None,         // the window is active: nothing
        AlertAndShow, // the first call since the window was active: draw attention, show the notice
        Show,         // a later one: show the notice again, counting it
    };

    // The longest body, in characters; a longer one is cut, the cut marked with "…".
    static constexpr qsizetype kMaxBodyLength = 200;

    // A window starts out inactive: it has not been shown yet.
    State state() const { return m_state; }

    // The window became the active one, or stopped being it. Returns whether a notice was up, to be closed.
    bool windowActivated();
    void windowDeactivated();

    // `count` numbers were added to the number area, `newest` the last of them, as the receiver sent it.
    Reaction numbersAdded(qsizetype count, QStringView newest);

    // The notice for the calls since the window was last active; meaningful in state Called.
    NoticeText text() const;
    qsizetype calls() const { return m_calls; }

    // 「着信」 for one call, 「着信 N 件」 for more.
    static QString summary(qsizetype calls);
    // A number as the notification shows it: a line end as ↵ (numberLine), every other character as
    // shownCharacter shows it in a notification (a tab too as its Control Picture), cut to kMaxBodyLength
    // characters; one of the receiver's one-letter codes followed by its meaning.
    static QString body(QStringView number);
    // The body for a server that reads it as markup: the characters markup gives meaning to, escaped.
    static QString markupEscaped(QStringView body);

private:
    State m_state = State::Away;
    qsizetype m_calls = 0; // since the window was last active
    QString m_body;        // of the newest call, already cut to size
};

} // namespace telvora
