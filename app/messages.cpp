#include "messages.h"

#include "portname.h"
#include "showntext.h"

#include <algorithm>

using telvora::CommControl;
using telvora::PortChoice;

namespace messages {

namespace {

// A name longer than this is cut in its middle, so that the message stays readable.
constexpr qsizetype kNameShownMax = 80;

// A port's label as it stands before a particle: a blank sets off a name written in ASCII, but none
// follows a full-width bracket.
QString beforeParticle(const QString& label)
{
    return label.endsWith(u'）') ? label : label + u' ';
}

// A path as one word of a shell command: as it is when nothing in it means anything to a shell, else in
// single quotes.
QString shellWord(const QString& path)
{
    const bool plain = !path.isEmpty() && std::all_of(path.cbegin(), path.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               QStringView(u"/._-+:,@%").contains(c);
    });
    if (plain)
        return path;
    QString quoted = path;
    quoted.replace(u'\'', QLatin1String("'\\''"));
    return u'\'' + quoted + u'\'';
}

// What to do about a port that refused the user, as the device's permissions and the user's groups say.
QString permissionText(const std::optional<telvora::PermissionAdvice>& advice)
{
    using Kind = telvora::PermissionAdvice::Kind;
    if (!advice)
        return QStringLiteral(
            "このコンピューターを管理している人に、このポートを使えるようにしてもらってください。");
    switch (advice->kind) {
    case Kind::JoinGroup:
        return QStringLiteral(
                   "このポートは %1 グループのメンバーが開けます。ユーザーを %1 グループに加えてください：\n"
                   "  sudo usermod -aG %1 $USER\n"
                   "そのあと、いったんログアウトしてログインし直してください。")
            .arg(advice->group);
    case Kind::LogInAgain:
        return QStringLiteral("ユーザーはすでに %1 "
                              "グループに加えられていますが、今のログインにはまだ反映されていません。\n"
                              "いったんログアウトしてログインし直してください。")
            .arg(advice->group);
    case Kind::GiveOwnerRead:
        return QStringLiteral("このポートの持ち主はこのユーザーですが、"
                              "持ち主に読み取りの許可がありません。次のコマンドで許可してください：\n"
                              "  chmod u+r %1")
            .arg(shellWord(advice->path));
    case Kind::AskAdministrator:
        break;
    }
    const QString owner =
        advice->owner.isEmpty() ? QString() : QStringLiteral("持ち主（%1）など").arg(advice->owner);
    return QStringLiteral("このポートは%1限られたユーザーしか開けないため、グループに加わっても開けません。\n"
                          "このコンピューターを管理している人に、udev の規則でこのポートを使えるように"
                          "してもらってください。")
        .arg(owner);
}

} // namespace

QString portLabel(const PortChoice& choice)
{
    if (choice.isNumber())
        return QStringLiteral("%1（%2）")
            .arg(choice.number)
            .arg(telvora::portNameForNumber(choice.number));
    return nameLabel(choice.name);
}

QString nameLabel(const QString& name)
{
    return telvora::shortenedMiddle(telvora::userPortName(telvora::deviceLocation(name)),
                                    kNameShownMax);
}

QString badPortText(const PortChoice& choice, const QString& typed)
{
    if (choice.problem == PortChoice::Problem::Empty)
        return QStringLiteral("ポート番号が入力されていません。\n"
                              "受信機をつないだポートの番号（1 以上）か、ポート名を入力してください。");
#ifdef Q_OS_WIN
    const QString example = QStringLiteral("COM3");
#else
    const QString example = QStringLiteral("/dev/ttyUSB0");
#endif
    return QStringLiteral("「%1」はポート番号として使えません。\n"
                          "1 から 32767 までの番号か、%2 のようなポート名を入力してください。")
        .arg(telvora::shortenedMiddle(typed.trimmed(), kNameShownMax), example);
}

QString openFailedText(CommControl::Error error, const QString& port, const QString& reason,
                       const std::optional<telvora::PermissionAdvice>& advice)
{
    // Qt's own words, in English, only where the message cannot say more in Japanese.
    bool detail = false;
    QString text;
    QString advised;
    switch (error) {
    case CommControl::Error::NoSuchPort:
        text = QStringLiteral(
            "ポート %1が見つかりません。\n"
            "受信機のケーブルがつながっているか、ポートの番号や名前が正しいかを確かめてください。");
        break;
    case CommControl::Error::PermissionDenied:
        text = QStringLiteral("ポート %1を開く権限がありません。\n");
        advised = permissionText(advice); // after the port is put in: it may hold a group's name
        break;
    case CommControl::Error::InUse:
        text = QStringLiteral("ポート %1は別のプログラムが使っています。\n"
                              "そのプログラムを終了してから、もう一度「スタート」を押してください。");
        break;
    case CommControl::Error::NotSerialPort:
        text = QStringLiteral("%1はシリアルポートではありません。\n"
                              "受信機をつないだポートの番号か名前を入力してください。");
        break;
    case CommControl::Error::NameTooLong:
        text = QStringLiteral("ポート %1は名前が長すぎるため開けません。\n"
                              "/dev/ttyUSB0 のような短い名前か、短い名前のリンクを使ってください。");
        break;
    case CommControl::Error::InvalidPort:
    case CommControl::Error::InvalidSettings:
    case CommControl::Error::LineLost:
    case CommControl::Error::Other:
    case CommControl::Error::None:
        text = QStringLiteral("ポート %1を開けませんでした。");
        detail = true;
        break;
    }
    text = text.arg(beforeParticle(port)) + advised;
    if (detail && !reason.isEmpty())
        text += QStringLiteral("\n\n（詳細: %1）").arg(reason);
    return text;
}

QString otherPortText(CommControl::State state, const QString& port)
{
    switch (state) {
    case CommControl::State::Closed:
        break;
    case CommControl::State::Open:
        return QStringLiteral("\n\nポート %1からの受信は、このまま続けています。")
            .arg(beforeParticle(nameLabel(port)));
    case CommControl::State::Lost:
        return QStringLiteral("\n\n接続が切れたポート %1を引き続き待っています。"
                              "受信機がつながると、自動的に受信を再開します。")
            .arg(beforeParticle(nameLabel(port)));
    }
    return QString();
}

QString lineLostText(const QString& port, bool partCall)
{
    QString text = QStringLiteral("ポート %1の受信機との接続が切れました。\n"
                                  "ケーブルと受信機の電源を確かめてください。"
                                  "受信機がつながると、自動的に受信を再開します。")
                       .arg(beforeParticle(nameLabel(port)));
    if (partCall)
        text += QStringLiteral("\n受信途中だった着信のデータは、番号を付けずにログに残しました。");
    return text;
}

QString portBoxHint()
{
#ifdef Q_OS_WIN
    return QStringLiteral("ポート番号（4 なら COM4）か、COM3 のようなポート名");
#else
    return QStringLiteral("ポート番号（n は /dev/ttyS(n-1)、4 なら /dev/ttyS3）か、\n"
                          "/dev/ttyUSB0・/dev/serial/by-id/… のようなデバイスのパス、ttyUSB0 のような名前");
#endif
}

} // namespace messages
