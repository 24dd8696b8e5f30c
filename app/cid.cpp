#include "cid.h"

#include "callalerts.h"
#include "commcontrol.h"
#include "desktopnotifier.h"
#include "logview.h"
#include "messages.h"
#include "permissionadvice.h"
#include "portbox.h"
#include "portname.h"
#include "porttext.h"
#include "sharedcall.h"
#include "showntext.h"
#include "twips.h"
#include "uifont.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIODevice>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>

#include <chrono>
#include <cstdio>

using telvora::CommControl;
using telvora::PortChoice;

namespace {

constexpr QLatin1String kLineEnd("\r\n");

// How many lines each area keeps before its oldest leave: the log the newest 50 000 calls of two lines (two
// lines a call, and the line the newest ends on), the number area their 50 000 numbers (and the empty line
// after the last). A line kept costs some 400 to 700 bytes of the text area's own (more once it has been
// shown), so both full take about 100 MB.
constexpr int kKeptCalls = 50000;
constexpr int kLogLines = 2 * kKeptCalls + 1;
constexpr int kNumberLines = kKeptCalls + 1;

// The client area and the controls' places, in twips: left, top, width, height.
constexpr int kClientWidth = 6540;
constexpr int kClientHeight = 2760;
struct Place {
    int left, top, width, height;
};
constexpr Place kRx1{90, 90, 3435, 2130};
constexpr Place kPhone{3645, 90, 2805, 2130};
constexpr Place kTmp{2205, 2250, 1320, 330};
constexpr Place kLabel3{135, 2385, 1215, 195};
constexpr Place kComport{1395, 2340, 360, 240};
constexpr Place kCominit{5130, 2340, 1320, 330};

QMessageBox* makeMessage(QWidget* parent, const QString& objectName, QMessageBox::Icon icon)
{
    auto* box = new QMessageBox(icon, parent->windowTitle(), QString(), QMessageBox::Ok, parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setFont(parent->font()); // a window of its own does not take its parent's font
    return box;
}

// A run's id: new at each start, so that a listening desk tells this run's calls from the last one's.
QString newRunId()
{
    return QString::number(QRandomGenerator::system()->generate64(), 36);
}

constexpr QLatin1String kJson("application/json");

} // namespace

CID::CID(Notifications notifications, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      rx1(new LogView(this)), phone(new LogView(this)), tmp(new LogView(this)), Label3(new QLabel(this)),
      comport(new PortBox(this)), cominit(new QPushButton(this)), MSComm1(new CommControl(this)),
      m_alerts(new CallAlerts(this, notifications == Notifications::Desktop ? makeDesktopNotifier(nullptr)
                                                                            : nullptr)),
      m_run(newRunId())
{
    setObjectName(QStringLiteral("CID"));
    setWindowTitle(QStringLiteral("TELVORA"));
    setFont(japaneseUiFont());

    rx1->setObjectName(QStringLiteral("rx1"));
    rx1->setMaximumLineCount(kLogLines);
    rx1->setAccessibleName(QStringLiteral("受信ログ"));
    phone->setObjectName(QStringLiteral("phone"));
    phone->setMaximumLineCount(kNumberLines);
    phone->setAccessibleName(QStringLiteral("電話番号"));
    tmp->setObjectName(QStringLiteral("tmp"));
    tmp->setAccessibleName(QStringLiteral("受信中のデータ"));
    tmp->setVisible(false);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setText(QStringLiteral("COMポート番号"));
    comport->setObjectName(QStringLiteral("comport"));
    comport->setText(QStringLiteral("4"));
    comport->setHint(messages::portBoxHint());
    cominit->setObjectName(QStringLiteral("cominit"));
    cominit->setText(QStringLiteral("スタート"));
    MSComm1->setObjectName(QStringLiteral("MSComm1"));

    layoutControls();
    setTabOrder(rx1, cominit);
    setTabOrder(cominit, comport);
    setTabOrder(comport, phone);
    setTabOrder(phone, tmp);

    connect(cominit, &QPushButton::clicked, this, &CID::cominit_Click);
    connect(MSComm1, &CommControl::OnComm, this, &CID::MSComm1_OnComm);
    connect(MSComm1, &CommControl::lineLost, this, &CID::MSComm1_LineLost);
    connect(MSComm1, &CommControl::lineRestored, this, &CID::MSComm1_LineRestored);
    connect(MSComm1, &CommControl::lineSwitched, this, &CID::MSComm1_LineSwitched);
    // Enter in the port box starts, as a dialog's default button would; on a suggestion it takes it first.
    connect(comport, &QLineEdit::returnPressed, this, &CID::cominit_Click);
    connect(&m_stateRepeat, &telvora::StateRepeat::due, this, &CID::publishDeskStateAgain);

    Form_Load();
}

CID::~CID()
{
    // A clean exit: the desk is offline, and how many calls never reached the broker is said.
    if (m_share) {
        const qsizetype notReached = m_queue.size() + m_queue.takeDropped();
        if (notReached > 0)
            appendOwnLine(messages::callsNotSharedLine(m_share->label(), notReached));
        m_share->stop(m_share->settings().address.deskTopic(m_brokerOptions.desk),
                      telvora::encodeDeskState({false, m_lineUp}));
    }
    if (m_listener)
        m_listener->stop();
}

void CID::layoutControls()
{
    const qreal dpi = screen() ? screen()->logicalDotsPerInchY() : 96.0;
    const auto place = [dpi](QWidget* w, const Place& p) {
        w->setGeometry(telvora::twipsRect(p.left, p.top, p.width, p.height, dpi));
    };
    place(rx1, kRx1);
    place(phone, kPhone);
    place(tmp, kTmp);
    place(Label3, kLabel3);
    place(comport, kComport);
    place(cominit, kCominit);
    setFixedSize(telvora::twipsToPixels(kClientWidth, dpi), telvora::twipsToPixels(kClientHeight, dpi));
}

void CID::Form_Load()
{
    rx1->setText(QStringLiteral("COMポートから受信したデータを表示する") + kLineEnd);
    phone->setText(QStringLiteral("電話番号のみ抽出して表示する") + kLineEnd);
}

void CID::closeEvent(QCloseEvent* event)
{
    // Closing the window ends the program, whatever other window (a notice, a tool tip, a menu) is still
    // up; the serial control goes with the window and closes the port. Not quit(): Qt gives that up while a
    // window stays, and the quit that follows the last window's close is dropped when any window (a tool
    // tip) shows before it is handled. exit() ends the event loop, nothing asked.
    event->accept();
    QCoreApplication::exit(0);
}

void CID::changeEvent(QEvent* event)
{
    // The alerts keep track of it rather than ask at each call: asking walks the window's widgets.
    if (event->type() == QEvent::ActivationChange)
        m_alerts->activationChanged(isActiveWindow());
    QWidget::changeEvent(event);
}

void CID::startWith(const QString& text)
{
    comport->setText(text);
    cominit_Click();
}

void CID::printCallsTo(telvora::LinePrinter::Write write)
{
    m_printer = std::make_unique<telvora::LinePrinter>(std::move(write));
}

void CID::cominit_Click()
{
    const QString typed = comport->text();
    if (telvora::BrokerAddress::looksLikeBroker(typed)) {
        if (m_share) {
            showStartError(messages::shareWithBrokerSourceText());
            return;
        }
        const telvora::BrokerAddress address = telvora::BrokerAddress::parse(typed);
        if (!address.isValid()) {
            showStartError(messages::badBrokerText(address, typed));
            return;
        }
        // The same broker and topic again changes nothing, as a second Start on the same port.
        if (m_listener && !m_candidate) {
            const telvora::BrokerAddress& current = m_listener->settings().address;
            if (current.tls == address.tls && current.user == address.user &&
                current.hosts == address.hosts && current.topic == address.topic)
                return;
        }
        listenTo(address);
        return;
    }
    const PortChoice choice = PortChoice::parse(typed);
    if (!choice.isValid()) {
        showStartError(messages::badPortText(choice, typed));
        return;
    }
    // The order matters to a comm control: the port, its line settings, when to notify, how much a read
    // takes, and opening last, once everything is in place.
    const bool chosen =
        choice.isNumber() ? MSComm1->setCommPort(choice.number) : MSComm1->setPortName(choice.name);
    if (chosen && MSComm1->setSettings(QStringLiteral("38400,N,8,1"))) {
        MSComm1->setRThreshold(1);
        MSComm1->setInputLen(0);
        if (MSComm1->setPortOpen(true)) {
            if (m_lineNotice)
                m_lineNotice->close();
            stopListening(); // the serial line is this desk's source now
            return;
        }
    }
    std::optional<telvora::PermissionAdvice> advice;
    if (MSComm1->error() == CommControl::Error::PermissionDenied)
        advice = telvora::permissionAdviceFor(choice.isNumber() ? telvora::portNameForNumber(choice.number)
                                                                : telvora::deviceLocation(choice.name));
    QString text = messages::openFailedText(MSComm1->error(), messages::portLabel(choice),
                                            MSComm1->errorString(), advice);
    // The box now names the port that failed; the one that was open before goes on receiving, and one that
    // was lost is still waited for.
    const QString other = MSComm1->portOpen() ? MSComm1->openPortName() : MSComm1->lostPortName();
    text += messages::otherPortText(MSComm1->state(), other);
    showStartError(text);
}

void CID::showStartError(const QString& text)
{
    // Not waited for: calls keep arriving while the message is up. Not modal either: the desktop's close of
    // a window that a modal one blocks never reaches it (Qt raises the message instead), and closing the
    // window must end the program.
    if (!m_startError) {
        m_startError = makeMessage(this, QStringLiteral("startError"), QMessageBox::Warning);
        m_startError->setModal(false);
    }
    m_startError->setText(text);
    m_startError->show();
}

bool CID::logPending()
{
    // What was pending can never complete a block, and joined to the next call's text it would give that
    // caller a wrong number. It goes to the log as received, with no number, and the log ends its line so
    // that the next call starts on one of its own.
    const QString pending = m_collector.takePending();
    tmp->setText(QString());
    rx1->append(pending);
    if (!rx1->endsWithLineEnd())
        rx1->append(kLineEnd);
    // A line end or blanks after the last call are no part of a call.
    return !pending.trimmed().isEmpty();
}

void CID::MSComm1_LineLost()
{
    m_lineUp = false;
    publishDeskState();
    const bool partCall = logPending();
    if (!m_lineNotice) {
        m_lineNotice = makeMessage(this, QStringLiteral("lineNotice"), QMessageBox::Information);
        m_lineNotice->setModal(false);
    }
    m_lineNotice->setText(messages::lineLostText(MSComm1->lostPortName(), partCall));
    m_lineNotice->show();
}

void CID::MSComm1_LineSwitched()
{
    // The receiver is there, behind another device: nothing to tell the user, but the old line's part of a
    // call ends as at a loss.
    logPending();
}

void CID::MSComm1_LineRestored()
{
    m_lineUp = true;
    publishDeskState();
    if (m_lineNotice)
        m_lineNotice->close();
}

void CID::MSComm1_OnComm()
{
    const telvora::BlockCollector::Update update = m_collector.feed(MSComm1->input());
    if (update.pendingReplaced)
        tmp->setText(update.pendingText);
    else
        tmp->append(update.pendingText);
    if (update.blocks.isEmpty())
        return;
    // Only a completed call is shared: nothing of a block that outgrew the buffer, its tail included.
    for (const telvora::CallerBlock& block : update.blocks) {
        if (block.isCall())
            shareBlock(block);
    }
    showBlocks(update.blocks, true);
}

void CID::showBlocks(const QList<telvora::CallerBlock>& blocks, bool alert)
{
    // One append per area, however many blocks this read completed; a block that outgrew the buffer goes to
    // the log in its place among them, in pieces up to its marker, and gives no number and no notification.
    QString log;
    QString numbers;
    QString printed;
    qsizetype calls = 0;
    const QString* newest = nullptr;
    for (const telvora::CallerBlock& block : blocks) {
        log += block.text;
        if (block.isCall()) {
            numbers += telvora::numberLine(block.number) + kLineEnd;
            if (m_printer)
                printed += telvora::printedCallLine(block.number, block.text) + u'\n';
            ++calls;
            newest = &block.number;
        }
    }
    rx1->append(log);
    if (calls == 0)
        return;
    phone->append(numbers);
    if (m_printer) {
        using Flow = telvora::LinePrinter::Flow;
        const Flow before = m_printer->flow();
        const Flow after = m_printer->print(printed.toLocal8Bit());
        if (before == Flow::Flowing && after == Flow::LeavingOut)
            appendOwnLine(messages::callsNotPrintedLine());
        else if (before == Flow::LeavingOut && after == Flow::Flowing)
            appendOwnLine(messages::callsPrintedAgainLine(m_printer->leftOutLastTime()));
    }
    if (alert)
        m_alerts->numbersAdded(calls, *newest);
}

void CID::appendOwnLine(const QString& line, bool toStandardError)
{
    // On a line of its own: the received text before it may not have ended its line.
    if (!rx1->endsWithLineEnd())
        rx1->append(kLineEnd);
    rx1->append(line + kLineEnd);
    if (toStandardError) {
        const QByteArray bytes = (QStringLiteral("telvora: ") + line + u'\n').toLocal8Bit();
        std::fputs(bytes.constData(), stderr);
        std::fflush(stderr);
    }
}

void CID::warnIfPlain(const telvora::BrokerAddress& address)
{
    if (address.tls || m_warnedPlain)
        return;
    // Loopback never leaves this computer: the warning names the first host that is not.
    for (qsizetype i = 0; i < address.hosts.size(); ++i) {
        const QString& host = address.hosts.at(i).name;
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
            host.startsWith(QLatin1String("127.")) || host == QLatin1String("::1"))
            continue;
        m_warnedPlain = true;
        appendOwnLine(messages::plainTextWarning(address.label(i)));
        return;
    }
}

void CID::setBrokerOptions(const telvora::BrokerOptions& options)
{
    m_brokerOptions = options;
}

BrokerClient::Settings CID::brokerSettings(const telvora::BrokerAddress& address) const
{
    BrokerClient::Settings settings;
    settings.address = address;
    settings.options = m_brokerOptions;
    settings.clientId = QStringLiteral("telvora-%1-%2").arg(m_brokerOptions.desk, m_run);
    return settings;
}

// Sharing ------------------------------------------------------------------------------------------------

void CID::shareTo(const telvora::BrokerAddress& address)
{
    BrokerClient::Settings settings = brokerSettings(address);
    settings.will = {address.deskTopic(m_brokerOptions.desk), telvora::encodeDeskState({false, m_lineUp})};
    delete m_share;
    m_share = new BrokerClient(settings, this);
    m_share->setObjectName(QStringLiteral("share"));
    connect(m_share, &BrokerClient::connected, this, &CID::sharingConnected);
    connect(m_share, &BrokerClient::lost, this, &CID::sharingLost);
    connect(m_share, &BrokerClient::connectFailed, this, &CID::sharingFailed);
    connect(m_share, &BrokerClient::published, this, &CID::sharingPublished);
    warnIfPlain(address);
    m_share->start();
}

void CID::shareBlock(const telvora::CallerBlock& block)
{
    if (!m_share)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const telvora::SharedCall call = telvora::sharedCallFor(block, now, m_brokerOptions.desk, m_run, ++m_seq);
    m_queue.add(call.seq, telvora::encodeSharedCall(call), now);
    publishQueued();
}

void CID::publishQueued()
{
    if (!m_share || m_share->state() != BrokerClient::State::Connected)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    m_queue.dropExpired(now);
    for (telvora::SendQueue::Entry& entry : m_queue.entries()) {
        if (entry.mid >= 0)
            continue;
        // What is left of the hour since it was received: a call that old is no use to anyone.
        const qint64 left = telvora::SendQueue::kMaxAgeSeconds - entry.received.secsTo(now);
        entry.mid = m_share->publish(m_share->settings().address.topic, entry.payload, false,
                                     quint32(qMax<qint64>(1, left)), QByteArray(kJson.data(), kJson.size()));
    }
}

void CID::publishDeskState()
{
    if (m_share && m_share->state() == BrokerClient::State::Connected)
        m_share->publish(m_share->settings().address.deskTopic(m_brokerOptions.desk),
                         telvora::encodeDeskState({true, m_lineUp}), true, 0,
                         QByteArray(kJson.data(), kJson.size()));
}

void CID::publishDeskStateAgain()
{
    // Not retained, for brokers that keep no retained state where a listening desk reads: it only says how
    // the desk stands, and a newer one comes within a minute (kept that long for a desk that is away).
    if (m_share && m_share->state() == BrokerClient::State::Connected)
        m_share->publish(
            m_share->settings().address.deskTopic(m_brokerOptions.desk),
            telvora::encodeDeskState({true, m_lineUp}, true), false,
            quint32(std::chrono::duration_cast<std::chrono::seconds>(telvora::StateRepeat::kPeriod).count()),
            QByteArray(kJson.data(), kJson.size()));
}

void CID::sharingConnected()
{
    m_shareFailures.clear();
    publishDeskState();
    m_stateRepeat.connected();
    m_queue.dropExpired(QDateTime::currentDateTime());
    if (m_shareTrouble)
        appendOwnLine(messages::brokerBackLine(m_share->label(), m_queue.takeDropped()));
    m_shareTrouble = false;
    publishQueued();
}

void CID::sharingLost()
{
    m_stateRepeat.lost();
    m_queue.connectionLost();
    m_shareTrouble = true;
    appendOwnLine(messages::brokerLostLine(m_share->label()));
}

void CID::sharingFailed(BrokerClient::Failure failure, const QString& detail)
{
    m_queue.connectionLost();
    m_shareTrouble = true;
    // Once for each host and new reason: a broker that stays away is tried every minute at most.
    const QString broker = m_share->label();
    const auto last = m_shareFailures.constFind(broker);
    if (last != m_shareFailures.constEnd() && *last == failure)
        return;
    m_shareFailures.insert(broker, failure);
    appendOwnLine(messages::ownLine(messages::brokerFailedText(failure, broker, detail)));
}

void CID::sharingPublished(int mid, int reason)
{
    if (!m_queue.acknowledged(mid))
        return;
    // An MQTT 5 broker may acknowledge a publish and still refuse it: the call is gone for the others.
    if (reason >= 128)
        appendOwnLine(messages::publishRefusedLine(m_share->label(), reason));
}

// Listening ----------------------------------------------------------------------------------------------

void CID::listenTo(const telvora::BrokerAddress& address)
{
    // Until the broker accepts the connection and grants the subscription, the old source stays.
    delete m_candidate;
    m_candidateFailures.clear();
    BrokerClient::Settings settings = brokerSettings(address);
    settings.keepSession = true;
    m_candidate = new BrokerClient(settings, this);
    m_candidate->setObjectName(QStringLiteral("candidate"));
    connect(m_candidate, &BrokerClient::connected, this, &CID::candidateConnected);
    connect(m_candidate, &BrokerClient::subscribed, this, &CID::candidateSubscribed);
    connect(m_candidate, &BrokerClient::connectFailed, this, &CID::candidateFailed);
    warnIfPlain(address);
    m_candidate->start();
}

void CID::candidateConnected(bool sessionPresent)
{
    Q_UNUSED(sessionPresent); // a new client id each run: a session of this run is never kept from before
    m_candidateFailures.clear(); // a host answered: what the others said before is no reason to give up
    const telvora::BrokerAddress& address = m_candidate->settings().address;
    m_candidateSubscription = m_candidate->subscribe({address.topic, address.deskFilter()});
}

void CID::candidateSubscribed(int mid, const QList<int>& granted)
{
    if (mid != m_candidateSubscription)
        return;
    const telvora::BrokerAddress address = m_candidate->settings().address;
    for (qsizetype i = 0; i < granted.size(); ++i) {
        if (granted.at(i) >= 128) {
            showStartError(messages::topicRefusedText(m_candidate->label(),
                                                      i == 0 ? address.topic : address.deskFilter()));
            m_candidate->deleteLater();
            m_candidate = nullptr;
            return;
        }
    }
    listenerOpened();
}

void CID::candidateFailed(BrokerClient::Failure failure, const QString& detail, bool everyHostFailed)
{
    // A Start that failed, as a port that does not open: once every host has failed, each one's reason is
    // said once, and none is tried again.
    m_candidateFailures << messages::brokerFailedText(failure, m_candidate->label(), detail);
    if (!everyHostFailed)
        return;
    showStartError(m_candidateFailures.join(u'\n'));
    m_candidateFailures.clear();
    m_candidate->deleteLater();
    m_candidate = nullptr;
}

void CID::listenerOpened()
{
    // The broker is the source from now on: the serial line is closed, its part of a call logged.
    if (MSComm1->portOpen()) {
        logPending();
        MSComm1->setPortOpen(false);
    }
    if (m_lineNotice)
        m_lineNotice->close();
    if (m_brokerNotice)
        m_brokerNotice->close();
    delete m_listener;
    m_listener = m_candidate;
    m_candidate = nullptr;
    m_listener->setObjectName(QStringLiteral("listener"));
    disconnect(m_listener, nullptr, this, nullptr);
    connect(m_listener, &BrokerClient::connected, this, &CID::listenerConnected);
    connect(m_listener, &BrokerClient::lost, this, &CID::listenerLost);
    connect(m_listener, &BrokerClient::messageArrived, this, &CID::listenerMessage);
    connect(m_listener, &BrokerClient::messagesDropped, this, [this](const QString& topic, qsizetype count) {
        appendOwnLine(messages::messagesDroppedLine(topic, count));
    });
}

void CID::stopListening()
{
    delete m_candidate;
    m_candidate = nullptr;
    delete m_listener;
    m_listener = nullptr;
    if (m_brokerNotice)
        m_brokerNotice->close();
}

void CID::listenerConnected(bool sessionPresent)
{
    // The broker kept the session through the drop: the subscription stands, and the calls it held for
    // this desk are on their way. Without it, the desk subscribes again.
    if (!sessionPresent) {
        const telvora::BrokerAddress& address = m_listener->settings().address;
        m_listener->subscribe({address.topic, address.deskFilter()});
    }
    if (m_brokerNotice)
        m_brokerNotice->close();
}

void CID::listenerLost()
{
    if (!m_brokerNotice) {
        m_brokerNotice = makeMessage(this, QStringLiteral("brokerNotice"), QMessageBox::Information);
        m_brokerNotice->setModal(false);
    }
    m_brokerNotice->setText(messages::brokerLostText(m_listener->label()));
    m_brokerNotice->show();
}

void CID::listenerMessage(const QString& topic, const QByteArray& payload, qint64 expiryLeft, bool retained)
{
    const telvora::BrokerAddress& address = m_listener->settings().address;
    if (topic == address.topic) {
        const telvora::SharedCallReading reading = telvora::readSharedCall(payload);
        if (!reading.call) {
            appendOwnLine(messages::unreadableMessageLine(topic), false);
            return;
        }
        const telvora::SharedCall& call = *reading.call;
        if (!m_seen.add(call.desk, call.run, call.seq))
            return; // delivered again: shown already
        // A call that is no longer ringing is logged, but draws no attention.
        showBlocks({telvora::CallerBlock{call.text, call.number, call.raw, telvora::EntryKind::Call}},
                   telvora::stillRinging(expiryLeft, call.received, QDateTime::currentDateTime()));
        return;
    }
    const QString prefix = address.deskFilter().chopped(1);
    if (!topic.startsWith(prefix))
        return;
    const QString desk = topic.sliced(prefix.size());
    const std::optional<telvora::DeskStateMessage> message = telvora::readDeskState(payload);
    if (!message) {
        if (payload.isEmpty()) // an empty retained message clears a desk's state
            m_deskStates.forget(desk);
        else
            appendOwnLine(messages::unreadableMessageLine(topic), false);
        return;
    }
    // Kept from before or told again, a state is how the desk stands: news only where it differs from what
    // this desk knew, never a call nor an alert.
    using Heard = telvora::DeskStates::Heard;
    if (!m_deskStates.heard(desk, message->state,
                            retained || message->again ? Heard::AsItStands : Heard::AsItChanged))
        return;
    const telvora::DeskState& state = message->state;
    const QString text = messages::deskNoticeText(desk, state.online, state.lineUp);
    if (text.isEmpty()) {
        if (m_deskNotice && m_deskNoticeFor == desk)
            m_deskNotice->close();
        return;
    }
    if (!m_deskNotice) {
        m_deskNotice = makeMessage(this, QStringLiteral("deskNotice"), QMessageBox::Information);
        m_deskNotice->setModal(false);
    }
    m_deskNoticeFor = desk;
    m_deskNotice->setText(text);
    m_deskNotice->show();
}
