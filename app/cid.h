#pragma once

#include "blockcollector.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class TextArea;

namespace telvora {
class CommControl;
}

// The caller-ID window, the program's only one.
//
// Data flows one way through it: the serial control MSComm1 raises OnComm when bytes have arrived; the
// handler takes everything waiting (Input) into the block collector, whose incomplete block the hidden area
// tmp mirrors; each block the collector completes is appended to the log area rx1, and its number, one line
// a block, to the number area phone. Start (cominit) sets MSComm1 up from the port box comport and opens
// the port. The areas only ever grow, by appending, for as long as the program runs.
class CID : public QWidget {
    Q_OBJECT

public:
    explicit CID(QWidget* parent = nullptr);
    ~CID() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void layoutControls();
    void Form_Load();
    void cominit_Click();
    void MSComm1_OnComm();

    TextArea* rx1;
    TextArea* phone;
    TextArea* tmp;
    QLabel* Label3;
    QLineEdit* comport;
    QPushButton* cominit;
    telvora::CommControl* MSComm1;

    telvora::BlockCollector m_collector;
};
