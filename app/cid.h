#pragma once

#include "blockcollector.h"

#include <QPointer>
#include <QWidget>

class CallAlerts;
class QLabel;
class QMessageBox;
class QPushButton;
class LogView;
class PortBox;

namespace telvora {
class CommControl;
}

// The caller-ID window, the program's only one.
//
// Data flows one way through it: the serial control MSComm1 raises OnComm when bytes have arrived; the
// handler takes everything waiting (Input) into the block collector, whose incomplete block the hidden area
// tmp mirrors; each block the collector completes is appended to the log area rx1, and its number, one line
// a block, to the number area phone; a block that outgrew the buffer goes to rx1 alone, all of it. Start
// (cominit) sets MSComm1 up from the port box comport and opens the port. The areas grow by appending; the
// oldest lines leave once an area is full.
//
// When the line is lost (an unplugged adapter) MSComm1 closes the port and the incomplete block goes to rx1
// as received, with no number; a notice stays up, the window goes on working, and MSComm1 reopens the port
// when the receiver is back. When the port's name comes to lead to another device, the incomplete block goes
// to rx1 the same way, and no notice is shown.
//
// A call that arrives while the window is not the active one asks the desktop to draw attention to the
// window and, unless turned off, shows in a desktop notification until the user comes to the window.
class CID : public QWidget {
    Q_OBJECT

public:
    enum class Notifications { Desktop, Off };
    explicit CID(Notifications notifications = Notifications::Desktop, QWidget* parent = nullptr);
    ~CID() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void layoutControls();
    void Form_Load();
    void cominit_Click();
    void MSComm1_OnComm();
    void MSComm1_LineLost();
    void MSComm1_LineRestored();
    void MSComm1_LineSwitched();
    bool logPending();
    void showStartError(const QString& text);

    LogView* rx1;
    LogView* phone;
    LogView* tmp;
    QLabel* Label3;
    PortBox* comport;
    QPushButton* cominit;
    telvora::CommControl* MSComm1;
    CallAlerts* m_alerts;

    telvora::BlockCollector m_collector;
    QPointer<QMessageBox> m_startError; // why the last Start failed, until the user dismisses it
    QPointer<QMessageBox> m_lineNotice; // the line is lost, until it is back
};
