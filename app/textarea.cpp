#include "textarea.h"

#include <QScrollBar>
#include <QTextCursor>

TextArea::TextArea(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setUndoRedoEnabled(false); // the text only grows; an undo stack would hold a second copy of it
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
}

void TextArea::setText(const QString& text)
{
    m_text = text;
    setPlainText(text);
}

void TextArea::append(const QString& text)
{
    if (text.isEmpty())
        return;
    QScrollBar* bar = verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    const int kept = bar->value();

    m_text += text;
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);

    bar->setValue(following ? bar->maximum() : kept);
}
