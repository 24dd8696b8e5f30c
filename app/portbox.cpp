#include "portbox.h"

#include "brokeraddress.h"
#include "commcontrol.h"
#include "showntext.h"

#include <QCompleter>
#include <QEvent>
#include <QStringListModel>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextDocument>

namespace {

// Listing the ports reads the system's device tables: not on every key stroke.
constexpr qint64 kNamesMaxAgeMs = 2000;
// No port has a longer name (its lock file's name would be too long); beyond it a tool tip only runs off
// the screen.
constexpr qsizetype kToolTipTextMax = 300;
// What QLineEdit keeps free on either side of its text, inside the contents rectangle.
constexpr int kLineEditTextMargin = 2;

} // namespace

PortBox::PortBox(QWidget* parent)
    : QLineEdit(parent), m_lister(&telvora::CommControl::availablePortNames),
      m_names(new QStringListModel(this))
{
    auto* completer = new QCompleter(m_names, this);
    completer->setCompletionMode(QCompleter::InlineCompletion);
    completer->setFilterMode(Qt::MatchStartsWith);
#ifdef Q_OS_WIN
    completer->setCaseSensitivity(Qt::CaseInsensitive); // COM3 and com3 are the same port
#else
    completer->setCaseSensitivity(Qt::CaseSensitive); // a device path is not
#endif
    setCompleter(completer);
    // Emitted before the box completes what was typed, so the names are fresh for it.
    connect(this, &QLineEdit::textEdited, this, &PortBox::refreshSuggestions);
    connect(this, &QLineEdit::textChanged, this, &PortBox::updateToolTip);
}

void PortBox::setHint(const QString& hint)
{
    m_hint = hint;
    updateToolTip();
}

void PortBox::setPortLister(Lister lister)
{
    m_lister = std::move(lister);
    m_namesAge.invalidate();
}

void PortBox::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    updateToolTip();
}

void PortBox::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        updateToolTip();
}

void PortBox::refreshSuggestions()
{
    // A broker's URL is no serial port: nothing is suggested for it, and the ports are not listed.
    if (telvora::BrokerAddress::looksLikeBroker(text())) {
        m_names->setStringList({});
        m_namesAge.invalidate();
        return;
    }
    if (m_namesAge.isValid() && m_namesAge.elapsed() < kNamesMaxAgeMs)
        return;
    m_namesAge.start();
    m_names->setStringList(telvora::portSuggestions(m_lister()));
}

bool PortBox::textFits() const
{
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents =
        style()->subElementRect(QStyle::SE_LineEditContents, &option, this).marginsRemoved(textMargins());
    return fontMetrics().horizontalAdvance(text()) <= contents.width() - 2 * kLineEditTextMargin;
}

void PortBox::updateToolTip()
{
    QString tip = m_hint;
    if (!textFits())
        tip = telvora::shortenedMiddle(text(), kToolTipTextMax) + u'\n' + m_hint;
    // A tool tip that looks like markup is shown as markup: a typed name never is.
    setToolTip(Qt::mightBeRichText(tip) ? Qt::convertFromPlainText(tip, Qt::WhiteSpaceNoWrap) : tip);
}
