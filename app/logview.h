#pragma once

#include "loglines.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QString>
#include <QTimer>

class QTextBlock;

// A text area of the window: the program appends received text, the user reads, selects and copies but
// cannot type. One block a line (see telvora::LogLines); copying gives the text as received, with "\n" for
// each line end.
//
// Appends wait in one string and go into the document at most once every takeIntervalMs while text streams
// in, a bounded slice a turn of the event loop; text after a quiet spell, as a call is, goes in at once.
// The oldest lines leave first once the view holds maximumBlockCount() blocks or maximumCharacterCount
// characters, so that whatever the line sends, the memory stays bounded.
class LogView : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr int takeIntervalMs = 50;
    static constexpr int defaultMaximumBlocks = 150000;
    static constexpr int defaultMaximumCharacters = 6000000;

    explicit LogView(QWidget* parent = nullptr);

    void setText(const QString& text);
    void append(const QString& text);
    // What copying all of it gives, once what was appended has gone in.
    QString text() const { return copiedText(0, document()->characterCount() - 1); }
    bool endsWithLineEnd() const;
    void setMaximumCharacterCount(int count) { m_maximumCharacters = count; }
    // Whether a block goes on with the line of the block before it: the break between them is no line end.
    static bool continuesLine(const QTextBlock& block);

protected:
    QMimeData* createMimeDataFromSelection() const override;

private:
    void takeIn();
    QString copiedText(int from, int to) const;

    telvora::LogLines m_lines;
    QString m_waiting; // appended, not in the document yet: from m_waitingFrom on
    qsizetype m_waitingFrom = 0;
    QTimer m_takeTimer;
    QElapsedTimer m_sinceTake;
    int m_maximumCharacters = defaultMaximumCharacters;
};
