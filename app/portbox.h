#pragma once

#include <QElapsedTimer>
#include <QLineEdit>
#include <QStringList>

#include <functional>

class QStringListModel;

// The port box: one line for a port number or a port name, no wider than the window's layout gives it.
//
// Port names are suggested inline: the rest of the first name that starts with what has been typed is
// filled in, selected, so typing on replaces it; Ctrl+Down and Ctrl+Up go through the others. There is no
// list, as a list is a popup and the first click beside a popup only closes it. Nothing is suggested for a
// number, nor for a broker's URL (mqtt://, mqtts://).
//
// While the text is wider than the box, the tool tip shows the whole text above the hint.
class PortBox : public QLineEdit {
    Q_OBJECT

public:
    using Lister = std::function<QStringList()>;

    explicit PortBox(QWidget* parent = nullptr);

    void setHint(const QString& hint);
    QString hint() const { return m_hint; }
    // Where the port locations to suggest come from: the ports the platform lists, which the window keeps;
    // the tests give ports of their own.
    void setPortLister(Lister lister);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshSuggestions();
    void updateToolTip();
    bool textFits() const;

    QString m_hint;
    Lister m_lister;
    QStringListModel* m_names;
    QElapsedTimer m_namesAge;
};
