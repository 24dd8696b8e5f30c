#pragma once

#include "loglines.h"

#include <QElapsedTimer>
#include <QList>
#include <QPlainTextEdit>
#include <QString>
#include <QTextCursor>
#include <QTimer>

class QTextBlock;

// A text area of the window: the program appends received text, the user reads, selects and copies but
// cannot type. One block a line (see telvora::LogLines); copying gives the text as received, with "\n" for
// each line end.
//
// Appends wait in one string and go into the document at most once every takeIntervalMs while text streams
// in, a bounded slice a turn of the event loop; text after a quiet spell, as a call is, goes in at once. A
// view that is not shown takes nothing in, as nobody sees it: it takes in what waits once it is shown, or
// when its text is asked for.
// The oldest lines leave first once the view holds maximumBlockCount() blocks or maximumCharacterCount
// characters, so that whatever the line sends, the memory stays bounded; the text waiting never holds more
// than that either, since what the view would drop at once need not wait to go in.
class LogView : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr int takeIntervalMs = 50;
    static constexpr int defaultMaximumBlocks = 150000;
    static constexpr int defaultMaximumCharacters = 6000000;

    explicit LogView(QWidget* parent = nullptr);
    // Sets a plain editor up to look and read as a log view does: read-only but selectable, no undo, lines
    // wrapped at the width, the vertical scroll bar always there. A stock editor measured beside the view
    // is set up by it too.
    static void setUpAsLogView(QPlainTextEdit& edit);

    void setText(const QString& text);
    void append(const QString& text);
    // What copying all of it gives, once what was appended has gone in (at once, for a view not shown).
    QString text();
    bool endsWithLineEnd() const { return m_lines.endsWithLineEnd(); }
    void setMaximumCharacterCount(int count) { m_maximumCharacters = count; }
    int maximumCharacterCount() const { return m_maximumCharacters; }
    // Characters appended that have not gone into the document yet.
    qsizetype waitingLength() const { return m_waiting.size() - m_waitingFrom; }
    // Whether a block goes on with the line of the block before it: the break between them is no line end.
    static bool continuesLine(const QTextBlock& block);

protected:
    void showEvent(QShowEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    void takeIn();
    void dropWhatWouldLeave();
    QString copiedText(int from, int to) const;

    telvora::LogLines m_lines;
    // Appended text as the document shows it, from m_waitingFrom on: each '\n' starts a block. The '\n's are
    // counted from the last setText; those whose numbers m_waitingCuts holds are cuts in a long line.
    QString m_waiting;
    qsizetype m_waitingFrom = 0;
    qint64 m_breaksQueued = 0; // '\n's put in m_waiting
    qint64 m_breaksTaken = 0;  // of them, gone into the document or dropped
    QList<qint64> m_waitingCuts;
    bool m_replacing = false; // the waiting text is all the view will keep: what the document holds goes
    QTextCursor m_end;        // at the end of the document: where text goes in
    QTimer m_takeTimer;
    QElapsedTimer m_sinceTake;
    int m_maximumCharacters = defaultMaximumCharacters;
};
