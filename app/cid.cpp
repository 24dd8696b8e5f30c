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
#include "showntext.h"
#include "twips.h"
#include "uifont.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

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

} // namespace

CID::CID(Notifications notifications, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      rx1(new LogView(this)), phone(new LogView(this)), tmp(new LogView(this)), Label3(new QLabel(this)),
      comport(new PortBox(this)), cominit(new QPushButton(this)), MSComm1(new CommControl(this)),
      m_alerts(new CallAlerts(this, notifications == Notifications::Desktop ? makeDesktopNotifier(nullptr)
                                                                            : nullptr))
{
    setObjectName(QStringLiteral("CID"));
    setWindowTitle(QStringLiteral("TELVORA"));
    setFont(japaneseUiFont());

    rx1->setObjectName(QStringLiteral("rx1"));
    rx1->setMaximumBlockCount(kLogLines);
    rx1->setAccessibleName(QStringLiteral("受信ログ"));
    phone->setObjectName(QStringLiteral("phone"));
    phone->setMaximumBlockCount(kNumberLines);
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

    Form_Load();
}

CID::~CID() = default;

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
    // Closing the window ends the program, whatever other window (a notice, say) is still up; the serial
    // control goes with the window and closes the port.
    event->accept();
    QCoreApplication::quit();
}

void CID::changeEvent(QEvent* event)
{
    // The alerts keep track of it rather than ask at each call: asking walks the window's widgets.
    if (event->type() == QEvent::ActivationChange)
        m_alerts->activationChanged(isActiveWindow());
    QWidget::changeEvent(event);
}

void CID::cominit_Click()
{
    const QString typed = comport->text();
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
    // Window-modal and not waited for: calls keep arriving while the message is up.
    if (!m_startError)
        m_startError = makeMessage(this, QStringLiteral("startError"), QMessageBox::Warning);
    m_startError->setText(text);
    m_startError->open();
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

    // One append per area, however many blocks this read completed; a block that outgrew the buffer goes to
    // the log in its place among them, in pieces up to its marker, and gives no number and no notification.
    QString log;
    QString numbers;
    qsizetype calls = 0;
    const QString* newest = nullptr;
    for (const telvora::CallerBlock& block : update.blocks) {
        log += block.text;
        if (block.isCall()) {
            numbers += telvora::numberLine(block.number) + kLineEnd;
            ++calls;
            newest = &block.number;
        }
    }
    rx1->append(log);
    if (calls == 0)
        return;
    phone->append(numbers);
    m_alerts->numbersAdded(calls, *newest);
}
