#include "commcontrol.h"

#include <QFileInfo>
#include <QSerialPort>

#include <utility>

namespace telvora {

namespace {

QSerialPort::Parity toQt(LineSettings::Parity parity)
{
    switch (parity) {
    case LineSettings::Parity::None: return QSerialPort::NoParity;
    case LineSettings::Parity::Even: return QSerialPort::EvenParity;
    case LineSettings::Parity::Odd: return QSerialPort::OddParity;
    case LineSettings::Parity::Mark: return QSerialPort::MarkParity;
    case LineSettings::Parity::Space: return QSerialPort::SpaceParity;
    }
    return QSerialPort::NoParity;
}

QSerialPort::StopBits toQt(LineSettings::StopBits stopBits)
{
    switch (stopBits) {
    case LineSettings::StopBits::One: return QSerialPort::OneStop;
    case LineSettings::StopBits::OneAndHalf: return QSerialPort::OneAndHalfStop;
    case LineSettings::StopBits::Two: return QSerialPort::TwoStop;
    }
    return QSerialPort::OneStop;
}

// Where the device of a port name lives, for the checks that QSerialPort's error codes leave open.
QString deviceLocation(const QString& name)
{
#ifdef Q_OS_WIN
    return name;
#else
    return name.startsWith(u'/') ? name : QStringLiteral("/dev/") + name;
#endif
}

bool applySettings(QSerialPort& port, const LineSettings& s)
{
    return port.setBaudRate(s.baudRate) && port.setDataBits(static_cast<QSerialPort::DataBits>(s.dataBits)) &&
           port.setParity(toQt(s.parity)) && port.setStopBits(toQt(s.stopBits)) &&
           port.setFlowControl(QSerialPort::NoFlowControl);
}

} // namespace

CommControl::CommControl(QObject* parent) : QObject(parent)
{
    m_settings = *LineSettings::parse(u"9600,N,8,1");
}

CommControl::~CommControl()
{
    detach();
}

QString CommControl::portNameForNumber(int number)
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(number);
#else
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
#endif
}

bool CommControl::refuse(Error error, const QString& reason)
{
    m_error = error;
    m_errorString = reason;
    return false;
}

bool CommControl::setCommPort(int number)
{
    if (number < 1)
        return refuse(Error::InvalidPort, QStringLiteral("port number %1 is below 1").arg(number));
    m_commPort = number;
    m_portName = portNameForNumber(number);
    return true;
}

bool CommControl::setPortName(const QString& name)
{
    if (name.trimmed().isEmpty())
        return refuse(Error::InvalidPort, QStringLiteral("no port name"));
    m_commPort = 0;
    m_portName = name.trimmed();
    return true;
}

bool CommControl::setSettings(const QString& settings)
{
    QString reason;
    const std::optional<LineSettings> parsed = LineSettings::parse(settings, &reason);
    if (!parsed)
        return refuse(Error::InvalidSettings, reason);
    if (m_port && !applySettings(*m_port, *parsed))
        return refuse(Error::InvalidSettings, m_port->errorString());
    m_settings = *parsed;
    return true;
}

bool CommControl::setPortOpen(bool open)
{
    if (!open) {
        detach();
        return true;
    }
    if (m_port && m_openName == m_portName)
        return true;
    if (m_portName.isEmpty())
        return refuse(Error::InvalidPort, QStringLiteral("no port chosen"));

    auto* port = new QSerialPort(m_portName, this);
    if (!port->open(QIODevice::ReadOnly)) {
        const QSerialPort::SerialPortError code = port->error();
        const QString reason = port->errorString();
        delete port;
        const QFileInfo device(deviceLocation(m_portName));
        switch (code) {
        case QSerialPort::DeviceNotFoundError: return refuse(Error::NoSuchPort, reason);
        case QSerialPort::PermissionError:
            // Qt says "permission" both for a device we may not open and for one another program holds.
            if (device.isReadable() && device.isWritable())
                return refuse(Error::InUse, reason);
            return refuse(Error::PermissionDenied, reason);
        case QSerialPort::UnsupportedOperationError: return refuse(Error::NotSerialPort, reason);
        default:
            if (device.isDir() || device.isFile())
                return refuse(Error::NotSerialPort, reason);
            if (!device.exists())
                return refuse(Error::NoSuchPort, reason);
            return refuse(Error::Other, reason);
        }
    }
    if (!applySettings(*port, m_settings)) {
        const QString reason = port->errorString();
        delete port;
        return refuse(Error::InvalidSettings, reason);
    }
    detach();
    attach(port);
    m_openName = m_portName;
    m_error = Error::None;
    m_errorString.clear();
    return true;
}

void CommControl::attach(QSerialPort* port)
{
    m_port = port;
    connect(port, &QSerialPort::readyRead, this, &CommControl::onReadyRead);
    connect(port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { onPortError(error); });
}

void CommControl::detach()
{
    if (!m_port)
        return;
    // Disconnect first: closing must not feed errors back into onPortError, and the port may be the sender of
    // the signal being handled, so it goes later.
    QSerialPort* port = std::exchange(m_port, nullptr);
    port->disconnect(this);
    port->close();
    port->deleteLater();
    m_openName.clear();
}

QByteArray CommControl::input()
{
    if (!m_port)
        return {};
    return m_inputLen == 0 ? m_port->readAll() : m_port->read(m_inputLen);
}

void CommControl::onReadyRead()
{
    if (m_port && m_rThreshold > 0 && m_port->bytesAvailable() >= m_rThreshold)
        emit OnComm();
}

void CommControl::onPortError(int error)
{
    switch (static_cast<QSerialPort::SerialPortError>(error)) {
    case QSerialPort::NoError:
    case QSerialPort::TimeoutError:
    case QSerialPort::UnsupportedOperationError: // modem-line calls on a line that has none
    case QSerialPort::NotOpenError:
        return;
    default:
        break;
    }
    if (!m_port)
        return;
    // The first real error closes the port: Qt may go on reporting a hung-up line endlessly otherwise.
    const QString reason = m_port->errorString();
    detach();
    m_error = Error::LineLost;
    m_errorString = reason;
    emit lineLost();
}

} // namespace telvora
