// A build without libmosquitto (the Windows cross build has none): the command line refuses the broker
// options, and a broker typed into the port box fails to start, saying why.

#include "brokerclient.h"

struct BrokerClient::Attempt {};
struct BrokerClient::Inbox {};

BrokerClient::BrokerClient(Settings settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings))
{
}

BrokerClient::~BrokerClient() = default;

void BrokerClient::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void BrokerClient::start()
{
    QTimer::singleShot(0, this, [this] {
        setState(State::Stopped);
        emit connectFailed(Failure::Other, QStringLiteral("this build of TELVORA has no MQTT library"), true);
    });
}

void BrokerClient::stop(const QString&, const QByteArray&)
{
    setState(State::Stopped);
}

int BrokerClient::publish(const QString&, const QByteArray&, bool, quint32, const QByteArray&)
{
    return -1;
}

int BrokerClient::subscribe(const QStringList&)
{
    return -1;
}

BrokerClient::Backlog BrokerClient::backlog() const
{
    return {};
}
