#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace telvora {

// Who may open a device, as its node says.
struct DeviceAccess {
    uint ownerId = 0;
    QString ownerName; // empty when the user database has no name for it
    uint groupId = 0;
    QString groupName;
    uint mode = 0; // the permission bits: 0660 is read and write for owner and group
};

// Who the user running the program is, and in which groups.
struct UserGroups {
    uint userId = 0;
    QList<uint> loginGroups;  // the groups this login has (its primary group included)
    QList<uint> listedGroups; // the groups the user database lists the user in, as the next login gets them
};

// What would let the user open a device that refused them. The port is opened for reading only.
struct PermissionAdvice {
    enum class Kind {
        JoinGroup,        // the device's group may read it: join that group
        LogInAgain,       // the user has been added to that group, but this login predates it
        GiveOwnerRead,    // the user owns the device, whose owner may not read it: the user can change that
        AskAdministrator, // only its owner (or a group no user should join) may: joining nothing helps
    };
    Kind kind = Kind::AskAdministrator;
    QString group; // the group to join, or already joined
    QString owner; // the owner who may open it, when asking the administrator
    QString path;  // the device as it was looked at, for a command that names it; empty when unknown

    bool operator==(const PermissionAdvice& other) const
    {
        return kind == other.kind && group == other.group && owner == other.owner && path == other.path;
    }
};

PermissionAdvice permissionAdvice(const DeviceAccess& device, const UserGroups& user);

// The advice for the device at path (links followed) and the user running the program, path kept in it;
// none where the device cannot be looked at, or on a system without such permission bits (Windows).
std::optional<PermissionAdvice> permissionAdviceFor(const QString& path);

} // namespace telvora
