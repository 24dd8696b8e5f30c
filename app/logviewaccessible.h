#pragma once

#include <QAccessibleWidget>
#include <QPair>

class LogView;

// What a screen reader is given of a log view: the text as shown (control characters as their pictures), each
// line whole. A line longer than a block is kept in several blocks (see telvora::LogLines); where one goes on
// in the next there is no line end in this text but an invisible word joiner (U+2060), one character in
// place of the block's break, so that every offset is the document position that Qt's own notices of changes
// and of the cursor give. Those notices are Qt's: the text they carry of a change has a paragraph break at
// each such place.
class LogViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LogViewAccessible(LogView* view);
    // For QAccessible::installFactory: the interface of a LogView, and none of anything else.
    static QAccessibleInterface* create(const QString& className, QObject* object);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text which) const override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    using Range = QPair<int, int>; // from, to (not included)

    LogView* view() const;
    // The unit of text around offset: a character, a word, a sentence, a line as drawn, or a whole line.
    Range unitAt(int offset, QAccessible::TextBoundaryType type) const;
    // The whole line around offset, across its blocks, without its line end.
    Range lineAt(int offset) const;
    // Whether offset is the break after a block: a line end, or a word joiner where the line goes on.
    bool isBreak(int offset) const;
    QString textOf(Range range, int* startOffset, int* endOffset) const;
};
