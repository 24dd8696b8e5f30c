#pragma once

#include "blockcollector.h"
#include "brokeraddress.h"
#include "brokerclient.h"
#include "deskstates.h"
#include "lineprinter.h"
#include "sendqueue.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class CallAlerts;
class QLabel;
class QMessageBox;
class QIODevice;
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
//
// Calls are shared through an MQTT broker: a sharing desk (shareTo) publishes each block its receiver
// completes; a listening desk (a broker's URL in the port box) shows the calls the broker hands it as if
// its own receiver had sent them. Lines of the program's own about the broker go to rx1 set apart in 【】,
// and to standard error.
class CID : public QWidget {
    Q_OBJECT

public:
    enum class Notifications { Desktop, Off };
    explicit CID(Notifications notifications = Notifications::Desktop, QWidget* parent = nullptr);
    ~CID() override;

    // The credentials, TLS files and desk name for any broker this window reaches.
    void setBrokerOptions(const telvora::BrokerOptions& options);
    // Publishes every call from the serial line to the broker's topic, from now on.
    void shareTo(const telvora::BrokerAddress& address);
    // As if the user had typed text into the port box and pressed Start.
    void startWith(const QString& text);
    // Writes each call the window shows, from now on, as one line of text (telvora::printedCallLine, in
    // the local 8-bit encoding) to device, which must outlive the window; the first write that fails ends
    // it (a reader that went away).
    // Each call shown is also written, one line a call, by write on a thread of its own (--print-calls).
    void printCallsTo(telvora::LinePrinter::Write write);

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
    void showBlocks(const QList<telvora::CallerBlock>& blocks, bool alert);
    void appendOwnLine(const QString& line, bool toStandardError = true);
    void warnIfPlain(const telvora::BrokerAddress& address);
    BrokerClient::Settings brokerSettings(const telvora::BrokerAddress& address) const;

    // Sharing.
    void shareBlock(const telvora::CallerBlock& block);
    void publishQueued();
    void publishDeskState();
    void publishDeskStateAgain();
    void sharingConnected();
    void sharingLost();
    void sharingFailed(BrokerClient::Failure failure, const QString& detail);
    void sharingPublished(int mid, int reason);

    // Listening.
    void listenTo(const telvora::BrokerAddress& address);
    void candidateConnected(bool sessionPresent);
    void candidateSubscribed(int mid, const QList<int>& granted);
    void candidateFailed(BrokerClient::Failure failure, const QString& detail, bool everyHostFailed);
    void listenerOpened();
    void listenerConnected(bool sessionPresent);
    void listenerLost();
    void listenerMessage(const QString& topic, const QByteArray& payload, qint64 expiryLeft, bool retained);
    void stopListening();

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
    std::unique_ptr<telvora::LinePrinter> m_printer;

    telvora::BrokerOptions m_brokerOptions;
    const QString m_run; // made at start: this run's calls and client ids
    bool m_warnedPlain = false;

    BrokerClient* m_share = nullptr;
    telvora::SendQueue m_queue;
    qint64 m_seq = 0;
    bool m_lineUp = true;
    bool m_shareTrouble = false; // lost or failed since the last connection
    QHash<QString, BrokerClient::Failure> m_shareFailures; // the last, by host, since the last connection
    telvora::StateRepeat m_stateRepeat;

    BrokerClient* m_candidate = nullptr; // a broker being started on, until it grants the subscription
    int m_candidateSubscription = -1;
    QStringList m_candidateFailures;    // why each host failed in the candidate's first round
    BrokerClient* m_listener = nullptr; // the broker that is this desk's source
    telvora::SeenCalls m_seen;
    telvora::DeskStates m_deskStates;
    QPointer<QMessageBox> m_brokerNotice; // the listening desk's broker is lost, until it is back
    QPointer<QMessageBox> m_deskNotice;   // a sharing desk went offline or lost its line
    QString m_deskNoticeFor;
};
