#pragma once

#include "displaypacer.h"

#include <QElapsedTimer>
#include <QList>
#include <QPlainTextEdit>
#include <QString>
#include <QTimer>

// A text area of the window: the program writes to it, the user reads, selects and copies but cannot type.
//
// It keeps the text exactly as written (text()), and shows it as a plain text editor shows it: each line end
// ("\r\n", a lone "\r" or "\n") is a line break. How the text is held for display is this class's own
// matter, chosen so that an append costs the same and the memory stays in proportion however long the log
// grows, and so that no text, however long its lines, holds the event loop up:
// - The display's document holds line breaks as line separators within paragraphs of a bounded size rather
//   than one paragraph a line: a paragraph costs a few hundred bytes, so a log of short lines would cost many
//   times its text.
// - A run of text without a line end is cut into paragraphs where the display wraps its lines anyway, so that
//   no paragraph is long: laying a paragraph out costs as much as its length, at every append to it. Copying
//   gives the text without those cuts.
// - A very long append is taken into the document a slice at a time, between events.
// - While the area is hidden only the text is kept; the document catches up when the area is shown.
// - While text streams in, the display catches up once every displayIntervalMs, and once every two of them
//   when the stream has lasted a few seconds; text after a quiet spell, and the first few appends of a quick
//   run, go on screen at once.
class SteadyScrollBar;

class TextArea : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr qint64 displayIntervalMs = 1000;
    static constexpr int displayBurst = 3;

    explicit TextArea(QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    void setText(const QString& text);
    // Follows the newest text while the view is at the bottom; a user reading older lines is left there.
    void append(const QString& text);

    // How often the display catches up with streaming text (see DisplayPacer); an interval of 0 shows every
    // append at once.
    void setDisplayPacing(qint64 intervalMs, int burst);

    // Whether some text is still on its way into the display: it came soon after other text, or it is a very
    // long append that goes in a slice at a time.
    bool displayPending() const { return m_queueStart < m_queue.size(); }

protected:
    void showEvent(QShowEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void restartDisplay();
    void queueForDisplay(QStringView text);
    void requestTake();
    void catchUp(bool waited);
    void takeIntoDisplay();
    void insertSlice(QStringView slice);
    void cutLongParagraph();
    bool isCut(int position) const;
    void selectLine(const QPoint& at);

    SteadyScrollBar* m_bar;
    QString m_text;
    bool m_documentBehind = false; // the document does not hold m_text yet (the area was hidden)

    // Display text not yet in the document: m_queue from m_queueStart, line ends as line separators.
    QString m_queue;
    qsizetype m_queueStart = 0;
    bool m_takeScheduled = false;
    telvora::DisplayPacer m_pacer{displayIntervalMs, displayBurst};
    QElapsedTimer m_clock;
    QTimer m_paceTimer;
    int m_paragraphLength = 0; // characters in the document's last paragraph
    QList<int> m_cuts;         // document positions of the paragraph breaks that stand for no line end
    qint64 m_doubleClickTime = -1;
    QPoint m_doubleClickAt;
};
