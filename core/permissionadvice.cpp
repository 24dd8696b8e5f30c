#include "permissionadvice.h"

#include <QFile>

#ifdef Q_OS_LINUX
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>
#endif

namespace telvora {

namespace {

constexpr uint kOwnerRead = 0400;
constexpr uint kGroupRead = 0040;

// Groups whose members may do far more than open one port: root's own, and tty, which writes to every
// user's terminal. No advice sends a user into them.
bool isPrivilegedGroup(const DeviceAccess& device)
{
    return device.groupId == 0 || device.groupName == QLatin1String("tty");
}

} // namespace

PermissionAdvice permissionAdvice(const DeviceAccess& device, const UserGroups& user)
{
    const PermissionAdvice askAdministrator{PermissionAdvice::Kind::AskAdministrator, QString(),
                                            device.ownerName, QString()};
    // The owner's bits are the only ones that count for the owner, whatever the group may do; and the owner
    // may change them. With the read bit there already, something else stands in the way.
    if (user.userId == device.ownerId) {
        if ((device.mode & kOwnerRead) == 0)
            return {PermissionAdvice::Kind::GiveOwnerRead, QString(), QString(), QString()};
        return askAdministrator;
    }
    if ((device.mode & kGroupRead) == 0 || isPrivilegedGroup(device))
        return askAdministrator;
    // Already in the group and still refused: something besides the group bits stands in the way.
    if (user.loginGroups.contains(device.groupId))
        return askAdministrator;
    if (user.listedGroups.contains(device.groupId))
        return {PermissionAdvice::Kind::LogInAgain, device.groupName, QString(), QString()};
    return {PermissionAdvice::Kind::JoinGroup, device.groupName, QString(), QString()};
}

std::optional<PermissionAdvice> permissionAdviceFor(const QString& path)
{
#ifdef Q_OS_LINUX
    struct stat node {};
    if (::stat(QFile::encodeName(path).constData(), &node) != 0)
        return std::nullopt;
    DeviceAccess device;
    device.ownerId = node.st_uid;
    device.groupId = node.st_gid;
    device.mode = node.st_mode & 07777;
    if (const passwd* owner = ::getpwuid(node.st_uid))
        device.ownerName = QString::fromLocal8Bit(owner->pw_name);
    if (const group* g = ::getgrgid(node.st_gid))
        device.groupName = QString::fromLocal8Bit(g->gr_name);
    else
        device.groupName = QString::number(node.st_gid);

    UserGroups user;
    user.userId = ::getuid();
    user.loginGroups << ::getgid();
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<size_t>(count));
        const int got = ::getgroups(count, groups.data());
        for (int i = 0; i < got; ++i)
            user.loginGroups << groups[static_cast<size_t>(i)];
    }
    if (const passwd* me = ::getpwuid(user.userId)) {
        // A second time with room for all when the first had too little: a user can be in many groups.
        std::vector<gid_t> groups(32);
        int listed = static_cast<int>(groups.size());
        if (::getgrouplist(me->pw_name, me->pw_gid, groups.data(), &listed) < 0) {
            groups.resize(static_cast<size_t>(qBound(0, listed, 65536)));
            listed = static_cast<int>(groups.size());
            if (::getgrouplist(me->pw_name, me->pw_gid, groups.data(), &listed) < 0)
                listed = 0;
        }
        for (int i = 0; i < listed && static_cast<size_t>(i) < groups.size(); ++i)
            user.listedGroups << groups[static_cast<size_t>(i)];
    }
    PermissionAdvice advice = permissionAdvice(device, user);
    advice.path = path;
    return advice;
#else
    Q_UNUSED(path)
    return std::nullopt;
#endif
}

} // namespace telvora
