// PtyPair where there are no pseudo-terminals (Windows): every pair is invalid and says why. The tests whose
// line is a pseudo-terminal skip themselves there before they make one; this keeps them building.
#include "ptypair.h"

PtyPair::PtyPair() : m_error(QStringLiteral("this platform has no pseudo-terminals")) {}

PtyPair::~PtyPair() = default;

bool PtyPair::write(QByteArrayView)
{
    return false;
}

void PtyPair::closeMaster() {}

bool PtyPair::isSlaveOpen() const
{
    return false;
}

int PtyPair::slaveOpeners() const
{
    return 0;
}

qint64 PtyPair::unreadBytes() const
{
    return -1;
}

QString PtyPair::settings() const
{
    return {};
}

bool PtyPair::linkAs(const QString&)
{
    return false;
}

bool PtyPair::removeLink(const QString&)
{
    return false;
}
