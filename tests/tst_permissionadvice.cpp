// What the user is told to do when a port refuses them: decided from the device's owner, group and mode
// and the user's groups alone, so every case is a row here, whoever runs the tests.

#include "permissionadvice.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using telvora::DeviceAccess;
using telvora::PermissionAdvice;
using telvora::UserGroups;
using Kind = telvora::PermissionAdvice::Kind;

Q_DECLARE_METATYPE(DeviceAccess)
Q_DECLARE_METATYPE(UserGroups)
Q_DECLARE_METATYPE(PermissionAdvice)

namespace {

constexpr uint kRoot = 0;
constexpr uint kTty = 5;
constexpr uint kDialout = 20;
constexpr uint kUucp = 10;
constexpr uint kUser = 1000;
constexpr uint kUsers = 100;

DeviceAccess device(uint owner, const QString& ownerName, uint group, const QString& groupName, uint mode)
{
    return {owner, ownerName, group, groupName, mode};
}

} // namespace

class TestPermissionAdvice : public QObject {
    Q_OBJECT

private slots:
    void advice_data();
    void advice();
    void theRunningUserGetsAdvice();
};

void TestPermissionAdvice::advice_data()
{
    QTest::addColumn<DeviceAccess>("device");
    QTest::addColumn<UserGroups>("user");
    QTest::addColumn<PermissionAdvice>("advice");

    const QString root = QStringLiteral("root");
    const QString dialout = QStringLiteral("dialout");
    const UserGroups plain{kUser, {kUsers}, {kUsers}};
    const UserGroups addedSince{kUser, {kUsers}, {kUsers, kDialout}};
    const UserGroups member{kUser, {kUsers, kDialout}, {kUsers, kDialout}};
    const PermissionAdvice askRoot{Kind::AskAdministrator, QString(), root, {}};

    QTest::newRow("a USB adapter, not in its group") << device(kRoot, root, kDialout, dialout, 0660) << plain
                                                     << PermissionAdvice{Kind::JoinGroup, dialout, {}, {}};
    QTest::newRow("added to the group since this login")
        << device(kRoot, root, kDialout, dialout, 0660) << addedSince
        << PermissionAdvice{Kind::LogInAgain, dialout, {}, {}};
    QTest::newRow("in the group, refused all the same")
        << device(kRoot, root, kDialout, dialout, 0660) << member << askRoot;
    QTest::newRow("reading is enough") << device(kRoot, root, kUucp, QStringLiteral("uucp"), 0640) << plain
                                       << PermissionAdvice{Kind::JoinGroup, QStringLiteral("uucp"), {}, {}};
    QTest::newRow("owner only, root:root 0600") << device(kRoot, root, kRoot, root, 0600) << plain << askRoot;
    QTest::newRow("owner only, in a group")
        << device(kRoot, root, kDialout, dialout, 0600) << plain << askRoot;
    QTest::newRow("the group may only write")
        << device(kRoot, root, kDialout, dialout, 0620) << plain << askRoot;
    QTest::newRow("the group is root's") << device(kRoot, root, kRoot, root, 0660) << plain << askRoot;
    QTest::newRow("the group is tty")
        << device(kRoot, root, kTty, QStringLiteral("tty"), 0660) << plain << askRoot;
    // The owner's own bits count for the owner, not the group's; and the owner may set them.
    QTest::newRow("owned by the user, who may not read")
        << device(kUser, QStringLiteral("taro"), kDialout, dialout, 0060) << plain
        << PermissionAdvice{Kind::GiveOwnerRead, {}, {}, {}};
    QTest::newRow("owned by the user, who may only write")
        << device(kUser, QStringLiteral("taro"), kUsers, QStringLiteral("users"), 0200) << plain
        << PermissionAdvice{Kind::GiveOwnerRead, {}, {}, {}};
    QTest::newRow("owned by the user, who may read, refused all the same")
        << device(kUser, QStringLiteral("taro"), kDialout, dialout, 0400) << plain
        << PermissionAdvice{Kind::AskAdministrator, QString(), QStringLiteral("taro"), {}};
    QTest::newRow("an owner with no name")
        << device(4242, QString(), kRoot, root, 0600) << plain
        << PermissionAdvice{Kind::AskAdministrator, QString(), QString(), {}};
}

void TestPermissionAdvice::advice()
{
    QFETCH(DeviceAccess, device);
    QFETCH(UserGroups, user);
    QFETCH(PermissionAdvice, advice);
    const PermissionAdvice got = telvora::permissionAdvice(device, user);
    QCOMPARE(int(got.kind), int(advice.kind));
    QCOMPARE(got.group, advice.group);
    QCOMPARE(got.owner, advice.owner);
    QCOMPARE(got.path, QString()); // known only where a device is looked at
}

void TestPermissionAdvice::theRunningUserGetsAdvice()
{
#ifndef Q_OS_LINUX
    QSKIP("permission bits and groups are a Linux matter here");
#endif
    // A node this user owns and may read: its owner is named, and no group is proposed (the owner's bits
    // count).
    const QString self = QCoreApplication::applicationFilePath();
    const std::optional<PermissionAdvice> advice = telvora::permissionAdviceFor(self);
    QVERIFY(advice.has_value());
    QCOMPARE(int(advice->kind), int(Kind::AskAdministrator));
    QVERIFY(!advice->owner.isEmpty());
    QCOMPARE(advice->path, self);
    QVERIFY(!telvora::permissionAdviceFor(QStringLiteral("/nonexistent/ttyTELVORA")).has_value());

    // One the user owns but may not read: the user is told to give the read bit, to the path looked at.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile unreadable(dir.filePath(QStringLiteral("unreadable")));
    QVERIFY(unreadable.open(QIODevice::WriteOnly));
    QVERIFY(unreadable.setPermissions(QFileDevice::WriteOwner));
    const std::optional<PermissionAdvice> give = telvora::permissionAdviceFor(unreadable.fileName());
    QVERIFY(give.has_value());
    QCOMPARE(int(give->kind), int(Kind::GiveOwnerRead));
    QCOMPARE(give->path, unreadable.fileName());
}

QTEST_GUILESS_MAIN(TestPermissionAdvice)
#include "tst_permissionadvice.moc"
