#pragma once

#include <QAccessibleWidget>
#include <QPair>

class LogView;

// What a screen reader is given of a log view: the text as shown (control characters as their pictures), each
// line whole however long, at the offsets of the text copying gives.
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
    // The unit of text around offset: a character, a word, a sentence, a row as drawn, or a whole line.
    Range unitAt(int offset, QAccessible::TextBoundaryType type) const;
    // The whole line around offset, without its line end.
    Range lineAt(int offset) const;
    // Whether offset is a line end.
    bool isBreak(int offset) const;
    QString textOf(Range range, int* startOffset, int* endOffset) const;
};
