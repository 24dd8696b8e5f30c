/*
 * Builds the Japanese texts that the program shows or logs. The functions keep no state, so they
 * can be called in any order. Serial port names are resolved and shortened by nameLabel, or paired
 * with their number by portLabel, and beforeParticle then fits them into a sentence; broker, topic
 * and desk names go through shownBroker, which only shortens them. openFailedText and
 * brokerFailedText choose a sentence in a switch, leave its %1 open, fill it in afterwards and add
 * the detail they were given where the sentence alone explains little. Lines meant for the log
 * pass through ownLine last, which flattens and frames them.
 */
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
    // The sentences that take this result have no blank after their %1, because the label brings
    // its own: "/dev/ttyUSB0" gains one, while "4（/dev/ttyS3）" joins the particle directly. A
    // blank written into the sentence as well would double it.
    return label.endsWith(u'）') ? label : label + u' ';
}

// A path as one word of a shell command: as it is when nothing in it means anything to a shell, else in
// single quotes.
QString shellWord(const QString& path)
{
    // all_of is true for an empty range, so the empty path is ruled out first; it then comes out
    // as '' and still counts as one word of the command. The list names what may stay bare, so a
    // character nobody thought of, such as a blank, $ or a non-ASCII letter, leads to quoting.
    const bool plain = !path.isEmpty() && std::all_of(path.cbegin(), path.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               QStringView(u"/._-+:,@%").contains(c);
    });
    if (plain)
        return path;
    QString quoted = path;
    // Nothing can be escaped inside single quotes, so each quote in the path closes the quoted
    // part, adds an escaped quote and opens a new part: a'b becomes 'a'\''b'.
    quoted.replace(u'\'', QLatin1String("'\\''"));
    return u'\'' + quoted + u'\'';
}

// What to do about a port that refused the user, as the device's permissions and the user's groups say.
QString permissionText(const std::optional<telvora::PermissionAdvice>& advice)
{
    using Kind = telvora::PermissionAdvice::Kind;
    // Without advice nothing is known about the device's permissions, so the text names no group
    // or command.
    if (!advice)
        return QStringLiteral(
            "このコンピューターを管理している人に、このポートを使えるようにしてもらってください。");
    switch (advice->kind) {
    case Kind::JoinGroup:
        // One arg() fills all three %1 with the group. The -a matters in the command: -G alone
        // would replace the user's other supplementary groups instead of adding to them. A session
        // takes its groups at login, hence the advice to log in again.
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
        // The path is part of a command to be copied into a shell, so it goes through shellWord
        // and is not shortened: a cut path would name another file.
        return QStringLiteral("このポートの持ち主はこのユーザーですが、"
                              "持ち主に読み取りの許可がありません。次のコマンドで許可してください：\n"
                              "  chmod u+r %1")
            .arg(shellWord(advice->path));
    // The one kind that does not return from inside the switch; its text is put together below.
    case Kind::AskAdministrator:
        break;
    }
    // With an owner such as root the sentence reads 持ち主（root）など限られたユーザー; with none the whole
    // phrase drops out and the sentence still holds.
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
    // The number goes in first. Being only digits, it cannot bring in a marker that the second
    // arg() would fill by mistake. The closing full-width bracket is what beforeParticle looks
    // for.
    if (choice.isNumber())
        return QStringLiteral("%1（%2）")
            .arg(choice.number)
            .arg(telvora::portNameForNumber(choice.number));
    return nameLabel(choice.name);
}

QString nameLabel(const QString& name)
{
    // Shortening comes last, since a name cut in its middle no longer names a device that could be
    // looked up. The result is for display only and must not be used to open a port.
    return telvora::shortenedMiddle(telvora::userPortName(telvora::deviceLocation(name)),
                                    kNameShownMax);
}

QString badPortText(const PortChoice& choice, const QString& typed)
{
    // Empty input gets a text of its own, as there is nothing to quote back. Every other problem
    // shares the text below.
    if (choice.problem == PortChoice::Problem::Empty)
        return QStringLiteral("ポート番号が入力されていません。\n"
                              "受信機をつないだポートの番号（1 以上）か、ポート名を入力してください。");
#ifdef Q_OS_WIN
    const QString example = QStringLiteral("COM3");
#else
    const QString example = QStringLiteral("/dev/ttyUSB0");
#endif
    // Both values go in with a single arg() call, which does not search inserted text for markers:
    // a typed "%2" is quoted as typed instead of turning into the example.
    return QStringLiteral("「%1」はポート番号として使えません。\n"
                          "1 から 32767 までの番号か、%2 のようなポート名を入力してください。")
        .arg(telvora::shortenedMiddle(typed.trimmed(), kNameShownMax), example);
}

QString openFailedText(CommControl::Error error, const QString& port, const QString& reason,
                       const std::optional<telvora::PermissionAdvice>& advice)
{
    // Qt's own words, in English, only where the message cannot say more in Japanese.
    bool detail = false;
    // Holds its %1 open until after the switch, so every case must leave exactly that one marker
    // for the port.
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
    // For these errors the sentence says only that opening failed, so detail lets the given reason
    // follow it.
    case CommControl::Error::InvalidPort:
    case CommControl::Error::InvalidSettings:
    case CommControl::Error::LineLost:
    case CommControl::Error::Other:
    case CommControl::Error::None:
        text = QStringLiteral("ポート %1を開けませんでした。");
        detail = true;
        break;
    }
    // The advice is joined on only after arg() has run; a %1 inside a path, group or owner name
    // would otherwise be replaced by the port. It is empty for every error but PermissionDenied.
    text = text.arg(beforeParticle(port)) + advised;
    if (detail && !reason.isEmpty())
        text += QStringLiteral("\n\n（詳細: %1）").arg(reason);
    return text;
}

QString otherPortText(CommControl::State state, const QString& port)
{
    // The texts begin with a blank line, so the result can be appended as it is to the message
    // from openFailedText. Unlike there, port is a raw name here, and nameLabel is applied below.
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
    // Appended after the port is in place, as a line of its own, and only when there was a pending
    // part to account for.
    if (partCall)
        text += QStringLiteral("\n受信途中だった着信のデータは、番号を付けずにログに残しました。");
    return text;
}

QString portBoxHint()
{
#ifdef Q_OS_WIN
    return QStringLiteral("ポート番号（4 なら COM4）か、COM3 のようなポート名\n"
                          "（ほかの席の着信を受けるなら、mqtt://ホスト/トピック のようなブローカーの URL）");
#else
    // Numbers count from 1 but the devices from 0, hence 4 for /dev/ttyS3. This wording must stay
    // in step with telvora::portNameForNumber, whose result portLabel shows beside the number.
    return QStringLiteral("ポート番号（n は /dev/ttyS(n-1)、4 なら /dev/ttyS3）か、\n"
                          "/dev/ttyUSB0・/dev/serial/by-id/… のようなデバイスのパス、ttyUSB0 のような名前\n"
                          "（ほかの席の着信を受けるなら、mqtt://ホスト/トピック のようなブローカーの URL）");
#endif
}

namespace {

QString shownBroker(const QString& broker)
{
    // Also used for topics and desk names, which get the same limit as port names.
    return telvora::shortenedMiddle(broker, kNameShownMax);
}

} // namespace

QString ownLine(const QString& text)
{
    // One line, whatever the text held: line ends in a broker's words would look like lines of their own.
    QString line = text;
    // Each character becomes one blank, so "\r\n" leaves two. The brackets are added afterwards
    // and enclose the whole line.
    line.replace(u'\r', u' ').replace(u'\n', u' ');
    return QStringLiteral("【") + line + QStringLiteral("】");
}

QString badBrokerText(const telvora::BrokerAddress& address, const QString& typed)
{
    using Problem = telvora::BrokerAddress::Problem;
    // In a URL of several hosts, which of them is wrong: by its place where it is empty, as written
    // otherwise.
    const bool oneOfSeveral = address.problemHost >= 0;
    // problemHost counts from 0 and is negative when no single host is to blame; the user sees it
    // counted from 1, so 1 gives 2 番目のホスト. The number goes in before the quoted host, so a % in
    // the host's text is left alone.
    const QString which = !oneOfSeveral ? QString()
                          : address.problemText.isEmpty()
                              ? QStringLiteral("%1 番目のホスト").arg(address.problemHost + 1)
                              : QStringLiteral("%1 番目のホスト「%2」")
                                    .arg(address.problemHost + 1)
                                    .arg(telvora::shortenedMiddle(address.problemText, kNameShownMax));
    QString why;
    switch (address.problem) {
    case Problem::NoHost:
        // The version for several hosts starts with a particle and needs which in front of it; the
        // other is a full sentence.
        why = oneOfSeveral ? which + QStringLiteral("にホスト名がありません（カンマのあいだが空か、IPv6 の"
                                                    " [ ] が閉じていません）。")
                           : QStringLiteral("ブローカーのホスト名がありません。");
        break;
    case Problem::BadPort:
        why = oneOfSeveral ? which + QStringLiteral("のポート番号は 1 から 65535 までの数です。")
                           : QStringLiteral("ポート番号は 1 から 65535 までの数です。");
        break;
    case Problem::NoTopic:
        why = QStringLiteral("ホスト名のあとに /トピック がありません。");
        break;
    case Problem::Wildcard:
        why = QStringLiteral("トピックに + や # は使えません。");
        break;
    case Problem::TooManyHosts:
        // The limit is taken from the constant, so the text follows when that changes.
        why = QStringLiteral("ホストは %1 個までです。").arg(telvora::BrokerAddress::kMaxHosts);
        break;
    case Problem::NotBroker:
    case Problem::None:
        why = QStringLiteral("mqtt:// か mqtts:// で始めてください。");
        break;
    }
    // One arg() call fills both places, because typed and why can each hold text the user entered,
    // and a "%2" in it has to stay as it is.
    return QStringLiteral(
               "「%1」はブローカーの URL として使えません。%2\n"
               "mqtt://ユーザー名@ホスト名:ポート/トピック のように入力してください"
               "（例: mqtt://desk@192.168.1.10/office/calls。ブローカーが複数あるときは、"
               "mqtt://desk@192.168.1.10,192.168.1.11:1884/office/calls のようにカンマで区切ります）。")
        .arg(telvora::shortenedMiddle(typed.trimmed(), kNameShownMax), why);
}

QString brokerFailedText(BrokerClient::Failure failure, const QString& broker, const QString& detail)
{
    using Failure = BrokerClient::Failure;
    QString text;
    // Set by the cases whose sentence leaves the cause open; the others already name the cause,
    // and the detail would add little.
    bool withDetail = false;
    switch (failure) {
    case Failure::HostUnknown:
        text = QStringLiteral("ブローカー %1 のホスト名が見つかりません。URL のホスト名を確かめてください。");
        break;
    case Failure::Refused:
        text = QStringLiteral("ブローカー %1 に接続できません（接続を拒否されました）。"
                              "ブローカーが動いているか、ポート番号が正しいかを確かめてください。");
        break;
    case Failure::Unreachable:
        text = QStringLiteral("ブローカー %1 に接続できません。ネットワークとブローカーを確かめてください。");
        withDetail = true;
        break;
    case Failure::TlsUntrusted:
        text = QStringLiteral("ブローカー %1 の証明書を信頼できません。"
                              "ブローカーの証明書に署名した CA の証明書を --ca で指定してください。");
        break;
    case Failure::TlsHostMismatch:
        text = QStringLiteral("ブローカー %1 の証明書は別のホスト名のものです。"
                              "証明書にあるホスト名で URL を書いてください。");
        break;
    case Failure::TlsOther:
        text =
            QStringLiteral("ブローカー %1 と TLS で接続できません。ポートが TLS のもの（ふつうは 8883）か、"
                           "--cert と --key の証明書が正しいかを確かめてください。");
        withDetail = true;
        break;
    case Failure::CredentialsRefused:
        text = QStringLiteral("ブローカー %1 に接続を断られました。ユーザー名かパスワードが違うか、"
                              "このユーザーには接続の許可がありません。URL のユーザー名と --password-file を"
                              "確かめてください。");
        break;
    case Failure::ClientFiles:
        text = QStringLiteral("ブローカー %1 に使う証明書のファイルを読めません。--ca・--cert・--key の"
                              "ファイルを確かめてください。");
        withDetail = true;
        break;
    case Failure::Other:
        text = QStringLiteral("ブローカー %1 に接続できませんでした。URL とブローカーの設定を確かめ、"
                              "ブローカーのログで理由を見てください。");
        withDetail = true;
        break;
    }
    text = text.arg(shownBroker(broker));
    // Added after the broker is in place, so markers in the detail stay untouched. It may be up to
    // 200 long, more than a name gets, as it can be a whole sentence.
    if (withDetail && !detail.isEmpty())
        text += QStringLiteral("（詳細: %1）").arg(telvora::shortenedMiddle(detail, 200));
    return text;
}

QString brokerLostLine(const QString& broker)
{
    return ownLine(
        QStringLiteral("ブローカー %1 との接続が切れました。この席の着信は、ほかの席に届いていません。"
                       "自動的に接続し直します。")
            .arg(shownBroker(broker)));
}

QString brokerBackLine(const QString& broker, qsizetype notReached)
{
    // Zero means that nothing was lost and the waiting calls are still being delivered; any other
    // count is reported as missed, so 3 gives 3 件.
    const QString reached =
        notReached == 0 ? QStringLiteral("待っていた着信は、すべてほかの席に届けます。")
                        : QStringLiteral("ほかの席に届かなかった着信が %1 件あります。").arg(notReached);
    return ownLine(QStringLiteral("ブローカー %1 に接続しました。").arg(shownBroker(broker)) + reached);
}

QString callsNotSharedLine(const QString& broker, qsizetype notReached)
{
    // There is no separate wording for zero, as brokerBackLine has, so this is for a count above
    // zero.
    return ownLine(QStringLiteral("ブローカー %1 に届かなかった着信が %2 件あります。")
                       .arg(shownBroker(broker))
                       .arg(notReached));
}

QString callsNotPrintedLine()
{
    return ownLine(QStringLiteral("標準出力の読み手が読み取らないため、着信を標準出力に書き出さずに省いています。"
                                  "窓には表示しています。読み手が読み取れば、書き出しを再開します。"));
}

QString callsPrintedAgainLine(qsizetype leftOut)
{
    // leftOut is the number of calls skipped during the pause, and the text says that they are not
    // printed later.
    return ownLine(QStringLiteral("標準出力への着信の書き出しを再開しました。読み手が読み取らなかった間の %1 件は"
                                  "書き出していません。")
                       .arg(leftOut));
}

QString publishRefusedLine(const QString& broker, int reason)
{
    // 135 (0x87) is "Not authorized" in MQTT 5, which can be put in words the user can act on. Any
    // other code is shown as its number.
    const QString why = reason == 135 ? QStringLiteral("このユーザーにはトピックに書き込む許可がありません")
                                      : QStringLiteral("理由コード %1").arg(reason);
    return ownLine(
        QStringLiteral("ブローカー %1 が着信の配信を断りました（%2）。この着信はほかの席に届いていません。")
            .arg(shownBroker(broker), why));
}

QString plainTextWarning(const QString& broker)
{
    // The scheme is not checked here: the caller decides when the warning applies.
    return ownLine(
        QStringLiteral("注意: 電話番号は個人情報です。mqtt:// ではブローカー %1 との間を暗号化せずに"
                       "送ります。別のコンピューターのブローカーには mqtts:// を使ってください。")
            .arg(shownBroker(broker)));
}

QString shareWithBrokerSourceText()
{
    return QStringLiteral("--share を使っている間は、ブローカーを受信元にできません。"
                          "受信機をつないだポートの番号か名前を入力してください。");
}

QString unreadableMessageLine(const QString& topic)
{
    // Names only the topic; nothing of the message's content is repeated.
    return ownLine(QStringLiteral("トピック %1 のメッセージを読めませんでした。").arg(shownBroker(topic)));
}

QString messagesDroppedLine(const QString& topic, qsizetype count)
{
    return ownLine(
        QStringLiteral("トピック %1 にメッセージが一度に届きすぎたため、%2 件を受け取れませんでした。"
                       "ブローカーの ACL で、このトピックに書ける利用者を確かめてください。")
            .arg(shownBroker(topic))
            .arg(count));
}

QString topicRefusedText(const QString& broker, const QString& topic)
{
    return QStringLiteral("ブローカー %1 で、トピック %2 を読む許可がありません。"
                          "ブローカーの ACL でこのユーザーに読む許可を与えてください。")
        .arg(shownBroker(broker), shownBroker(topic));
}

QString brokerLostText(const QString& broker)
{
    // Written for a desk that receives through the broker, where brokerLostLine speaks for the
    // desk that shares its calls. It keeps its line break, as it does not pass through ownLine.
    return QStringLiteral(
               "ブローカー %1 との接続が切れました。\n"
               "ネットワークとブローカーを確かめてください。つながると、自動的に受信を再開します。")
        .arg(shownBroker(broker));
}

QString deskNoticeText(const QString& desk, bool online, bool lineUp)
{
    // Checked before lineUp: once the desk itself has stopped, the state of its receiver no longer
    // matters, so with both false only this text appears.
    if (!online)
        return QStringLiteral("受信機のある席「%1」が止まりました。この席が動くまで、着信は届きません。")
            .arg(shownBroker(desk));
    if (!lineUp)
        return QStringLiteral("受信機のある席「%1」で、受信機との接続が切れました。").arg(shownBroker(desk));
    // Desk and receiver are both up: the empty string means there is nothing to tell.
    return QString();
}

} // namespace messages
