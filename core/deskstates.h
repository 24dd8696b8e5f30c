#pragma once

#include "sharedcall.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

namespace telvora {

// What a listening desk knows of each sharing desk's state, and which of the messages on topic/desk/NAME are
// news to show. A state comes as it changed (published when it does) or as it stands: kept by the broker
// from before the subscription (retained), or told again by the sharing desk (DeskStateMessage::again). A
// state as it stands is news only where it differs from one known: a change this desk missed while it was
// away, never how a desk was before this desk first heard of it. A change is news unless it repeats what is
// known. Anyone who may publish on the topic can make up desks: at most kMax are known, and past that the
// one heard of longest ago is forgotten.
class DeskStates {
public:
    static constexpr qsizetype kMax = 256;
    enum class Heard { AsItChanged, AsItStands };

    // Whether the user should hear of it; the desk's state is known from now on.
    bool heard(const QString& desk, const DeskState& state, Heard how);
    // An empty retained message cleared the desk's state.
    void forget(const QString& desk);
    std::optional<DeskState> state(const QString& desk) const;
    qsizetype size() const { return m_states.size(); }

private:
    QHash<QString, DeskState> m_states;
    QList<QString> m_order; // heard of longest ago first
};

// When a sharing desk tells its state again, not retained: at once when a connection stands, and every
// period while it does, so that a listening desk on any broker knows it within that period.
class StateRepeat : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kPeriod = std::chrono::seconds(60);
    explicit StateRepeat(std::chrono::milliseconds period = kPeriod, QObject* parent = nullptr);

    // A connection stands: due at once, then every period from now.
    void connected();
    // No connection: nothing is due until the next.
    void lost();

signals:
    void due();

private:
    QTimer m_timer;
};

} // namespace telvora
