#include "cid.h"

#include "commcontrol.h"
#include "textarea.h"
#include "twips.h"
#include "uifont.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <cmath>

using telvora::CommControl;

namespace {

const QString kLineEnd = QStringLiteral("\r\n");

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

} // namespace

CID::CID(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      rx1(new TextArea(this)), phone(new TextArea(this)), tmp(new TextArea(this)), Label3(new QLabel(this)),
      comport(new QLineEdit(this)), cominit(new QPushButton(this)), MSComm1(new CommControl(this))
{
    setObjectName(QStringLiteral("CID"));
    setWindowTitle(QStringLiteral("TELVORA"));
    setFont(japaneseUiFont());

    rx1->setObjectName(QStringLiteral("rx1"));
    phone->setObjectName(QStringLiteral("phone"));
    tmp->setObjectName(QStringLiteral("tmp"));
    tmp->setVisible(false);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setText(QStringLiteral("COMポート番号"));
    comport->setObjectName(QStringLiteral("comport"));
    comport->setText(QStringLiteral("4"));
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

void CID::cominit_Click()
{
    const QString text = comport->text().trimmed();
    bool isNumber = false;
    const double value = text.toDouble(&isNumber);
    const bool chosen = isNumber ? MSComm1->setCommPort(static_cast<int>(std::nearbyint(value)))
                                 : MSComm1->setPortName(text);
    if (!chosen || !MSComm1->setSettings(QStringLiteral("38400,N,8,1"))) {
        QMessageBox::warning(this, windowTitle(), MSComm1->errorString());
        return;
    }
    MSComm1->setRThreshold(1);
    MSComm1->setInputLen(0);
    if (!MSComm1->setPortOpen(true))
        QMessageBox::warning(this, windowTitle(), MSComm1->errorString());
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

    // One append per area, however many blocks this read completed.
    QString log;
    QString numbers;
    for (const telvora::CallerBlock& block : update.blocks) {
        log += block.text;
        numbers += block.number + kLineEnd;
    }
    rx1->append(log);
    phone->append(numbers);
    if (!isActiveWindow())
        QApplication::alert(this);
}
