#pragma once

#include <QPlainTextEdit>
#include <QString>

// A text area of the window: the program writes to it, the user reads, selects and copies but cannot type.
// It keeps the text exactly as written, since the display turns "\r\n" into a single line break, and appends
// in place rather than rebuilding the document, so an append costs the same however long the text has grown.
class TextArea : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TextArea(QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    void setText(const QString& text);
    // Follows the newest text while the view is at the bottom; a user reading older lines is left there.
    void append(const QString& text);

private:
    QString m_text;
};
