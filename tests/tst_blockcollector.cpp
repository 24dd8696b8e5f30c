#include "blockcollector.h"

#include <QRandomGenerator>
#include <QTest>

using telvora::BlockCollector;
using telvora::CallerBlock;
using telvora::EntryKind;
using telvora::ShiftJisDecoder;

namespace {

// Feeds the reads one after the other and gathers every block handed out.
QList<CallerBlock> feedAll(BlockCollector& collector, const QList<QByteArray>& reads)
{
    QList<CallerBlock> blocks;
    for (const QByteArray& read : reads)
        blocks += collector.feed(read).blocks;
    return blocks;
}

QStringList numbersOf(const QList<CallerBlock>& blocks)
{
    QStringList numbers;
    for (const CallerBlock& b : blocks)
        numbers << b.number;
    return numbers;
}

QString logOf(const QList<CallerBlock>& blocks)
{
    QString log;
    for (const CallerBlock& b : blocks)
        log += b.text;
    return log;
}

// A stream of realistic blocks with some noise between them.
QByteArray sampleStream()
{
    return QByteArrayLiteral("[FSK]\r\nDATE:1222:0935\r\nNMBR:0312345678:\r\n[FSKEND]"
                             "O:x\r\n[fskend]"
                             "\x82\xa0:090\x82\xa2"
                             "1234\x81[FSKEND]" // Shift_JIS around the number and marker
                             "A::B[FskEnd]"
                             "no colon here[FSKEND]"
                             "tail:waiting");
}

// Feeds the stream in the given pieces, checking the cap after each, and gathers what comes out.
struct Fed {
    QList<CallerBlock> entries;
    QString pendingText; // as the window's mirror of the buffer builds it
    QByteArray pending;
    qsizetype mostPending = 0; // the most bytes pending after a read
};

Fed feedPieces(BlockCollector& collector, QByteArrayView stream, const QList<qsizetype>& pieces)
{
    Fed fed;
    qsizetype at = 0;
    for (qsizetype n : pieces) {
        const BlockCollector::Update update = collector.feed(stream.sliced(at, n));
        at += n;
        fed.entries += update.blocks;
        if (update.pendingReplaced)
            fed.pendingText = update.pendingText;
        else
            fed.pendingText += update.pendingText;
        fed.mostPending = qMax(fed.mostPending, collector.pending().size());
    }
    fed.pending = collector.pending().toByteArray();
    return fed;
}

QList<qsizetype> randomPieces(qsizetype total, int largest, quint32 seed)
{
    QRandomGenerator rng(seed);
    QList<qsizetype> pieces;
    for (qsizetype at = 0; at < total;) {
        pieces << qMin<qsizetype>(rng.bounded(1, largest + 1), total - at);
        at += pieces.back();
    }
    return pieces;
}

} // namespace

class TestBlockCollector : public QObject {
    Q_OBJECT

private slots:
    void receivePath_data();
    void receivePath();
    void anySplitGivesTheSameBlocks();
    void pendingTextMirrorsTheBuffer();
    void decoding_data();
    void decoding();
    void takingThePartialBlockEmptiesTheBuffer();
    void errorsAreSeenAfterEveryBlock();
    void overlongBlocks_data();
    void overlongBlocks();
    void theProgramsCapHolds();
};

void TestBlockCollector::receivePath_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QString>("log");         // everything logged, in order
    QTest::addColumn<QStringList>("numbers"); // one per block
    QTest::addColumn<QByteArray>("pending");

    QTest::newRow("one block in one read")
        << QList<QByteArray>{"A:0123456789:B[FSKEND]"} << QStringLiteral("A:0123456789:B[FSKEND]")
        << QStringList{QStringLiteral("0123456789")} << QByteArray();
    QTest::newRow("one block in three reads, marker split")
        << QList<QByteArray>{"A:0123", "456789:B[FSK", "END]"} << QStringLiteral("A:0123456789:B[FSKEND]")
        << QStringList{QStringLiteral("0123456789")} << QByteArray();
    QTest::newRow("no second colon: the field runs to the block's end")
        << QList<QByteArray>{"A:0123456789[FSKEND]"} << QStringLiteral("A:0123456789[FSKEND]")
        << QStringList{QStringLiteral("0123456789[FSKEND]")} << QByteArray();
    QTest::newRow("colon first") << QList<QByteArray>{":[FSKEND]"} << QStringLiteral(":[FSKEND]")
                                 << QStringList{QStringLiteral("[FSKEND]")} << QByteArray();
    QTest::newRow("empty field") << QList<QByteArray>{"A::[FSKEND]"} << QStringLiteral("A::[FSKEND]")
                                 << QStringList{QString()} << QByteArray();
    QTest::newRow("marker in lower case")
        << QList<QByteArray>{"x:1:y[fskend]"} << QStringLiteral("x:1:y[fskend]")
        << QStringList{QStringLiteral("1")} << QByteArray();
    QTest::newRow("marker in mixed case keeps its case in the log")
        << QList<QByteArray>{"x:1:y[FskEnd]"} << QStringLiteral("x:1:y[FskEnd]")
        << QStringList{QStringLiteral("1")} << QByteArray();
    QTest::newRow("text after the marker starts the next block")
        << QList<QByteArray>{"A:1:B[FSKEND]C:2:", "x[FSKEND]"} << QStringLiteral("A:1:B[FSKEND]C:2:x[FSKEND]")
        << QStringList{QStringLiteral("1"), QStringLiteral("2")} << QByteArray();
    QTest::newRow("text after the marker waits")
        << QList<QByteArray>{"A:1:B[FSKEND]C:2:"} << QStringLiteral("A:1:B[FSKEND]")
        << QStringList{QStringLiteral("1")} << QByteArray("C:2:");
    QTest::newRow("two blocks in one read")
        << QList<QByteArray>{"A:1:x[FSKEND]B:2:y[FSKEND]"} << QStringLiteral("A:1:x[FSKEND]B:2:y[FSKEND]")
        << QStringList{QStringLiteral("1"), QStringLiteral("2")} << QByteArray();
    QTest::newRow("no colon: logged once, empty number, buffer emptied")
        << QList<QByteArray>{"garbage[FSKEND]", "A:7:[FSKEND]"}
        << QStringLiteral("garbage[FSKEND]A:7:[FSKEND]") << QStringList{QString(), QStringLiteral("7")}
        << QByteArray();
    QTest::newRow("nothing waiting changes nothing")
        << QList<QByteArray>{"A:1", "", ""} << QString() << QStringList() << QByteArray("A:1");
    QTest::newRow("near-markers do not complete")
        << QList<QByteArray>{"A:1:[FSKEN]", "[FSK END]", "[[FSKEND"} << QString() << QStringList()
        << QByteArray("A:1:[FSKEN][FSK END][[FSKEND");
    QTest::newRow("a bracket inside a marker's reach")
        << QList<QByteArray>{"A:1:[[FSK", "END]"} << QStringLiteral("A:1:[[FSKEND]")
        << QStringList{QStringLiteral("1")} << QByteArray();
    QTest::newRow("line ends kept as received")
        << QList<QByteArray>{"NMBR:0312345678\r", "\n:\r\n[FSKEND]"}
        << QStringLiteral("NMBR:0312345678\r\n:\r\n[FSKEND]") << QStringList{QStringLiteral("0312345678\r\n")}
        << QByteArray();
    QTest::newRow("bytes 0x00 and 0x02 pass through") << QList<QByteArray>{QByteArray("\x02"
                                                                                      "A:1\0"
                                                                                      "2:[FSKEND]",
                                                                                      15)}
                                                      << QString::fromLatin1("\x02"
                                                                             "A:1\0"
                                                                             "2:[FSKEND]",
                                                                             15)
                                                      << QStringList{QString::fromLatin1("1\0"
                                                                                         "2",
                                                                                         3)}
                                                      << QByteArray();
}

void TestBlockCollector::receivePath()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QString, log);
    QFETCH(QStringList, numbers);
    QFETCH(QByteArray, pending);

    BlockCollector collector;
    const QList<CallerBlock> blocks = feedAll(collector, reads);
    QCOMPARE(logOf(blocks), log);
    QCOMPARE(numbersOf(blocks), numbers);
    QCOMPARE(QByteArray(collector.pending().toByteArray()), pending);
}

void TestBlockCollector::anySplitGivesTheSameBlocks()
{
    const QByteArray stream = sampleStream();
    BlockCollector whole;
    const QList<CallerBlock> expected = whole.feed(stream).blocks;
    QCOMPARE(expected.size(), 5);
    QCOMPARE(whole.pending(), QByteArrayView("tail:waiting"));
    // Each block holds its bytes as received: the blocks and what is pending are the stream.
    QByteArray joined;
    for (const CallerBlock& b : expected)
        joined += b.raw;
    QCOMPARE(joined + whole.pending().toByteArray(), stream);
    QCOMPARE(expected[2].raw, QByteArray("\x82\xa0:090\x82\xa2"
                                         "1234\x81[FSKEND]"));

    // One byte at a time.
    {
        BlockCollector collector;
        QList<CallerBlock> blocks;
        for (char c : stream)
            blocks += collector.feed(QByteArrayView(&c, 1)).blocks;
        QCOMPARE(blocks, expected);
        QCOMPARE(collector.pending(), whole.pending());
    }
    // Every split into two, and many random splits into pieces of 1 to 12 bytes.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        BlockCollector collector;
        const QList<CallerBlock> blocks = feedAll(collector, {stream.first(cut), stream.sliced(cut)});
        QVERIFY2(blocks == expected, qPrintable(QStringLiteral("cut at %1").arg(cut)));
    }
    QRandomGenerator rng(20261222);
    for (int round = 0; round < 500; ++round) {
        BlockCollector collector;
        QList<CallerBlock> blocks;
        for (qsizetype at = 0; at < stream.size();) {
            const qsizetype n = qMin<qsizetype>(rng.bounded(1, 13), stream.size() - at);
            blocks += collector.feed(QByteArrayView(stream).sliced(at, n)).blocks;
            at += n;
        }
        QVERIFY2(blocks == expected, qPrintable(QStringLiteral("round %1").arg(round)));
        QCOMPARE(collector.pending(), whole.pending());
    }
}

void TestBlockCollector::pendingTextMirrorsTheBuffer()
{
    // The pending text, as a display of the buffer would build it, is always the buffer decoded.
    const QByteArray stream = sampleStream();
    BlockCollector collector;
    QString shown;
    for (char c : stream) {
        const BlockCollector::Update update = collector.feed(QByteArrayView(&c, 1));
        shown = update.pendingReplaced ? update.pendingText : shown + update.pendingText;
    }
    QCOMPARE(shown, QStringLiteral("tail:waiting"));

    BlockCollector japanese;
    QString text = japanese.feed("\x82").pendingText; // あ split across two reads shows whole, once
    text += japanese.feed("\xa0:\x1c").pendingText;
    QCOMPARE(text, QStringLiteral("あ:\u001C"));
    // After a byte that does not decode, a SUB control is still itself.
    text += japanese.feed("\xff").pendingText;
    text += japanese.feed("\x1a").pendingText;
    QCOMPARE(text, QStringLiteral("あ:\u001C\uFFFD\u001A"));
}

void TestBlockCollector::decoding_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("number");

    QTest::newRow("Shift_JIS text") << QByteArray("\x93\x64\x98\x62:\x82\x50\x82\x51:\x81\x40[FSKEND]")
                                    << QStringLiteral("電話:１２:　[FSKEND]") << QStringLiteral("１２");
    QTest::newRow("Windows characters")
        << QByteArray("A:\x87\x40:[FSKEND]") << QStringLiteral("A:①:[FSKEND]") << QStringLiteral("①");
    // 0x81 0x5B would read as one character and swallow the '[': framing on bytes still sees the marker.
    QTest::newRow("stray lead byte before the marker")
        << QByteArray("A:1\x81[FSKEND]") << QStringLiteral("A:1\uFFFD[FSKEND]")
        << QStringLiteral("1\uFFFD[FSKEND]");
    QTest::newRow("stray lead byte before a colon")
        << QByteArray("A:1\x81:B[FSKEND]") << QStringLiteral("A:1\uFFFD:B[FSKEND]")
        << QStringLiteral("1\uFFFD");
    // Control codes come through as they are, with Japanese text around them or without.
    QTest::newRow("control codes among Japanese")
        << QByteArray("A:\x1a\x1c\x7f\x82\xa0:[FSKEND]") << QStringLiteral("A:\u001A\u001C\u007Fあ:[FSKEND]")
        << QStringLiteral("\u001A\u001C\u007Fあ");
    QTest::newRow("control codes alone")
        << QByteArray("A:\x1a\x1c\x7f:[FSKEND]") << QStringLiteral("A:\u001A\u001C\u007F:[FSKEND]")
        << QStringLiteral("\u001A\u001C\u007F");
    QTest::newRow("bytes that do not decode")
        << QByteArray("A:\xff\xa0\xfd:[FSKEND]") << QStringLiteral("A:\uFFFD\uFFFD\uFFFD:[FSKEND]")
        << QStringLiteral("\uFFFD\uFFFD\uFFFD");
    // 0x85 0x5B is no character: the '[' stays, as does the ':' after a stray lead byte.
    QTest::newRow("an unassigned pair keeps its ASCII byte")
        << QByteArray("A:\x85[1]:[FSKEND]") << QStringLiteral("A:\uFFFD[1]:[FSKEND]")
        << QStringLiteral("\uFFFD[1]");
    QTest::newRow("SUB among bytes that do not decode")
        << QByteArray("A:\x1a\xff\x1a\x82\x1a:[FSKEND]")
        << QStringLiteral("A:\u001A\uFFFD\u001A\uFFFD\u001A:[FSKEND]")
        << QStringLiteral("\u001A\uFFFD\u001A\uFFFD\u001A");
}

void TestBlockCollector::decoding()
{
    QFETCH(QByteArray, block);
    QFETCH(QString, log);
    QFETCH(QString, number);

    BlockCollector collector;
    const QList<CallerBlock> blocks = collector.feed(block).blocks;
    QCOMPARE(blocks.size(), 1);
    QCOMPARE(blocks.front().text, log);
    QCOMPARE(blocks.front().number, number);
    // A two-byte character split across reads decodes whole.
    for (qsizetype cut = 1; cut < block.size(); ++cut) {
        BlockCollector split;
        QCOMPARE(feedAll(split, {block.first(cut), block.sliced(cut)}), blocks);
    }
}

void TestBlockCollector::takingThePartialBlockEmptiesTheBuffer()
{
    BlockCollector collector;
    collector.feed("A:0311\x93");
    QCOMPARE(collector.takePending(), QStringLiteral("A:0311\uFFFD")); // a lead byte with no partner left
    QVERIFY(collector.pending().isEmpty());
    QCOMPARE(collector.takePending(), QString());
    const QList<CallerBlock> blocks = collector.feed("B:0422:[FSKEND]").blocks;
    QCOMPARE(numbersOf(blocks), QStringList{QStringLiteral("0422")});
    QCOMPARE(blocks.front().text, QStringLiteral("B:0422:[FSKEND]"));

    // A cut block ends there too: the block after it is a call.
    BlockCollector small(64);
    QCOMPARE(small.feed(QByteArray(100, 'x')).blocks.front().kind, EntryKind::Overflow);
    QCOMPARE(small.state(), BlockCollector::State::Overlong);
    QCOMPARE(small.takePending(), QString(43, u'x'));
    QCOMPARE(small.state(), BlockCollector::State::Block);
    const QList<CallerBlock> after = small.feed("C:0533:[FSKEND]").blocks;
    QCOMPARE(after.size(), 1);
    QCOMPARE(after.front().kind, EntryKind::Call);
    QCOMPARE(after.front().number, QStringLiteral("0533"));
}

void TestBlockCollector::errorsAreSeenAfterEveryBlock()
{
    // Each block, each number and the pending text after a block decode afresh: an undecodable byte reads as
    // U+FFFD however many blocks (with errors or without) came before, in a moved collector too.
    BlockCollector first;
    for (int round = 0; round < 3; ++round) {
        const BlockCollector::Update update = first.feed("A:\xff:[FSKEND]B:2:[FSKEND]\xff");
        QCOMPARE(update.blocks.size(), 2);
        QCOMPARE(update.blocks[0].number, QStringLiteral("\uFFFD"));
        QCOMPARE(update.blocks[1].number, QStringLiteral("2"));
        QVERIFY(update.pendingReplaced);
        QCOMPARE(update.pendingText, QStringLiteral("\uFFFD"));
        QCOMPARE(first.feed("\xfd").pendingText, QStringLiteral("\uFFFD"));
        first.takePending();
        QCOMPARE(first.feed("\xff").pendingText, QStringLiteral("\uFFFD"));
        first.takePending();
    }
    BlockCollector moved = std::move(first);
    QCOMPARE(moved.feed("C:\xff:[FSKEND]\xff").blocks.front().number, QStringLiteral("\uFFFD"));
    QCOMPARE(moved.feed("\xff").pendingText, QStringLiteral("\uFFFD"));
}

void TestBlockCollector::overlongBlocks_data()
{
    // With a cap of 64 bytes, the byte that brings the 65th cuts the oldest text off up to the last 8 bytes:
    // 57 bytes, or 56 if that would split a character. Everything up to the marker after a cut is the cut
    // block's tail, whatever it holds; the block after that marker is a call again.
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("numbers"); // of the calls, the blocks found whole
    QTest::addColumn<QStringList>("tails");   // of the blocks that were cut, each up to its marker
    QTest::addColumn<qsizetype>("firstCut");  // bytes in the first overflow entry; -1 for none
    QTest::addColumn<bool>("cutPending");     // what is left pending is the rest of a cut block

    QTest::newRow("text without a marker")
        << QByteArray("0123456789").repeated(100) << QStringList() << QStringList() << qsizetype(57) << true;
    QTest::newRow("a block of exactly the cap")
        << QByteArray(52, 'x') + "A:1:[FSKEND]" << QStringList{QStringLiteral("1")} << QStringList()
        << qsizetype(-1) << false;
    QTest::newRow("one byte over the cap: no number")
        << QByteArray(53, 'x') + "A:1:[FSKEND]" << QStringList() << QStringList{QStringLiteral("[FSKEND]")}
        << qsizetype(57) << false;
    // What follows the cut has a call's form, number field and all, but is still the cut block.
    QTest::newRow("a tail in a call's form")
        << "NMBR:0312345678:" + QByteArray(100, 'Z') + ":TAIL:[FSKEND]NMBR:0422:[FSKEND]"
        << QStringList{QStringLiteral("0422")} << QStringList{QStringLiteral("ZZ:TAIL:[FSKEND]")}
        << qsizetype(57) << false;
    QTest::newRow("a marker straddling the cut")
        << QByteArray(58, 'x') + "[FSKEND]B:7:[FSKEND]" << QStringList{QStringLiteral("7")}
        << QStringList{QStringLiteral("x[FSKEND]")} << qsizetype(57) << false;
    QTest::newRow("a two-byte character across the cut")
        << QByteArray(56, 'x') + QByteArray("\x82\xa0").repeated(200) + "B:7:[FSKEND]C:8:[FSKEND]"
        << QStringList{QStringLiteral("8")} << QStringList{QStringLiteral("ああああB:7:[FSKEND]")}
        << qsizetype(56) << false;
    QTest::newRow("a lead byte just before the kept bytes")
        << QByteArray(56, 'x') + "\x85[FSKEND]B:7:[FSKEND]" << QStringList{QStringLiteral("7")}
        << QStringList{QStringLiteral("\uFFFD[FSKEND]")} << qsizetype(56) << false;
    QTest::newRow("Japanese text, long after the cap")
        << QByteArray("\x93\x64\x98\x62 0312\x82\xa0x\r\n").repeated(300) + "\x82:9[fskend]" << QStringList()
        << QStringList{QStringLiteral("\uFFFD:9[fskend]")} << qsizetype(56) << false;
    QTest::newRow("a cut block, then one that is cut again")
        << QByteArray(70, 'x') + "[FSKEND]" + QByteArray(70, 'y') + "A:1:[FSKEND]" << QStringList()
        << QStringList{QStringLiteral("xxxxxxxxxxxxx[FSKEND]"), QStringLiteral("yyyyyyyyyyyyyA:1:[FSKEND]")}
        << qsizetype(57) << false;
}

void TestBlockCollector::overlongBlocks()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, numbers);
    QFETCH(QStringList, tails);
    QFETCH(qsizetype, firstCut);
    QFETCH(bool, cutPending);
    constexpr qsizetype kCap = 64;

    const QList<QList<qsizetype>> cuttings = {{stream.size()},
                                              QList<qsizetype>(stream.size(), 1),
                                              randomPieces(stream.size(), 7, 1),
                                              randomPieces(stream.size(), 200, 2)};
    Fed first;
    for (const QList<qsizetype>& pieces : cuttings) {
        BlockCollector collector(kCap);
        const Fed fed = feedPieces(collector, stream, pieces);
        QVERIFY(fed.mostPending <= kCap);
        // The log gets every byte, in order, and whole characters only.
        QByteArray joined;
        QString log;
        QStringList found;
        QStringList cutTails;
        EntryKind previous = EntryKind::Call;
        for (const CallerBlock& entry : fed.entries) {
            joined += entry.raw;
            log += entry.text;
            switch (entry.kind) {
            case EntryKind::Overflow:
                QCOMPARE(entry.text, ShiftJisDecoder::decodeAll(entry.raw));
                QVERIFY(entry.number.isEmpty());
                break;
            case EntryKind::OverflowTail:
                QCOMPARE(previous, EntryKind::Overflow);
                QVERIFY(entry.number.isEmpty());
                cutTails << entry.text;
                break;
            case EntryKind::Call:
                QVERIFY(previous != EntryKind::Overflow);
                QVERIFY(entry.raw.size() <= kCap);
                found << entry.number;
                break;
            }
            if (entry.kind != EntryKind::Overflow)
                QVERIFY(entry.raw.toUpper().endsWith("[FSKEND]"));
            previous = entry.kind;
        }
        QCOMPARE(joined + fed.pending, stream);
        QCOMPARE(log + fed.pendingText, ShiftJisDecoder::decodeAll(stream));
        QCOMPARE(found, numbers);
        QCOMPARE(cutTails, tails);
        const bool cut = !fed.entries.isEmpty() && fed.entries.front().kind == EntryKind::Overflow;
        QCOMPARE(cut ? fed.entries.front().raw.size() : -1, firstCut);
        QCOMPARE(collector.state(),
                 cutPending ? BlockCollector::State::Overlong : BlockCollector::State::Block);
        // However the line cut the stream into reads.
        if (&pieces == &cuttings.front())
            first = fed;
        QCOMPARE(fed.entries, first.entries);
        QCOMPARE(fed.pendingText, first.pendingText);
    }
}

void TestBlockCollector::theProgramsCapHolds()
{
    // A megabyte without a marker, in reads as a serial port gives them after a stall, ended by a marker
    // after a call's text, then a call.
    const QByteArray text = QByteArray("NMBR 0312345678\r\n\x93\x64\x98\x62 ").repeated(40000);
    const QByteArray stream = text + "N:0311:[FSKEND]N:0422:[FSKEND]";
    BlockCollector collector;
    QCOMPARE(collector.cap(), BlockCollector::kDefaultCap);
    const Fed fed = feedPieces(collector, stream, randomPieces(stream.size(), 4096, 3));
    QVERIFY(fed.mostPending <= BlockCollector::kDefaultCap);
    QByteArray joined;
    for (const CallerBlock& entry : fed.entries) {
        const qsizetype fromEnd = &fed.entries.back() - &entry;
        QCOMPARE(entry.kind, fromEnd == 0   ? EntryKind::Call
                             : fromEnd == 1 ? EntryKind::OverflowTail
                                            : EntryKind::Overflow);
        joined += entry.raw;
    }
    QCOMPARE(joined, stream);
    QVERIFY(fed.entries.size() > text.size() / BlockCollector::kDefaultCap);
    // The text before the first marker is the cut block's, the call's form in it included: no number. The
    // block after it is a call.
    QVERIFY(fed.entries[fed.entries.size() - 2].text.endsWith(QStringLiteral("N:0311:[FSKEND]")));
    QVERIFY(fed.entries[fed.entries.size() - 2].number.isEmpty());
    QCOMPARE(fed.entries.back().number, QStringLiteral("0422"));
    QVERIFY(fed.pending.isEmpty());
}

QTEST_GUILESS_MAIN(TestBlockCollector)
#include "tst_blockcollector.moc"
