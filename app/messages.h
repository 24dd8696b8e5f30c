#pragma once

#include "brokerclient.h"
#include "commcontrol.h"
#include "permissionadvice.h"
#include "porttext.h"

#include <QString>

#include <optional>

// What the window tells the user, in Japanese: which port, what went wrong, and what to do about it.
namespace messages {

// A port as the user knows it: the number they typed with the device it stands for, or the name.
// A name is shown as the device it opens (a bare name under /dev), a long one cut in its middle.
QString portLabel(const telvora::PortChoice& choice);
QString nameLabel(const QString& name);

QString badPortText(const telvora::PortChoice& choice, const QString& typed);
// port: a label as portLabel gives it; reason: Qt's own words, added only where the text says no more;
// advice: what would let the user open the port, where permission was denied and the device could be read.
QString openFailedText(telvora::CommControl::Error error, const QString& port, const QString& reason,
                       const std::optional<telvora::PermissionAdvice>& advice = std::nullopt);
// Added to a failed Start's message: what becomes of the port the control had before, which a failed Start
// leaves as it was. An open one goes on receiving; a lost one is still waited for and picked up when it is
// back; with none (Closed), nothing is added. port: its name as it was given.
QString otherPortText(telvora::CommControl::State state, const QString& port);
// port: the port's name as it was given. partCall: whether part of a call was pending, and went to the log.
QString lineLostText(const QString& port, bool partCall);

// The tooltip of the port box.
QString portBoxHint();

// Sharing calls through a broker. A line of the program's own in the log stands on a line by itself, set
// apart in 【】 so that nobody takes it for text the receiver sent; the same lines go to standard error.
// broker: host/topic, as BrokerAddress::label gives it.
QString ownLine(const QString& text);
QString badBrokerText(const telvora::BrokerAddress& address, const QString& typed);
QString brokerFailedText(BrokerClient::Failure failure, const QString& broker, const QString& detail);
QString brokerLostLine(const QString& broker);
QString brokerBackLine(const QString& broker, qsizetype notReached);
QString callsNotSharedLine(const QString& broker, qsizetype notReached);
// --print-calls: the reader of standard output has stopped reading, and has taken what waited again.
QString callsNotPrintedLine();
QString callsPrintedAgainLine(qsizetype leftOut);
QString publishRefusedLine(const QString& broker, int reason);
QString plainTextWarning(const QString& broker);
QString shareWithBrokerSourceText();
// A listening desk.
QString unreadableMessageLine(const QString& topic);
// A flood on the topic: count messages were dropped unread.
QString messagesDroppedLine(const QString& topic, qsizetype count);
QString topicRefusedText(const QString& broker, const QString& topic);
QString brokerLostText(const QString& broker);
QString deskNoticeText(const QString& desk, bool online, bool lineUp);

} // namespace messages
