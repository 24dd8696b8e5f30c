// libFuzzer target for reading a shared call: the input is a message as anyone allowed to publish on the
// calls topic could send it. Whatever the bytes:
// - nothing crashes, and neither sanitizer (address, undefined behaviour) finds anything;
// - a message that is read gives exactly one block, as a collector of its own cuts raw, and its number
//   and text are that block's;
// - a call read and shared again reads back the same.

#include "sharedcall.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "shared call: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView payload(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const telvora::SharedCallReading reading = telvora::readSharedCall(payload);
    require(reading.call.has_value() == (reading.problem == telvora::SharedCallReading::Problem::None),
            "a call without success, or success without a call");
    if (!reading.call)
        return 0;
    const telvora::SharedCall& call = *reading.call;
    telvora::BlockCollector collector;
    const telvora::BlockCollector::Update update = collector.feed(call.raw);
    require(update.blocks.size() == 1 && update.blocks.front().isCall() && collector.pending().isEmpty(),
            "raw is not exactly one block");
    require(update.blocks.front().number == call.number && update.blocks.front().text == call.text,
            "number or text not the block's");
    const telvora::SharedCallReading again = telvora::readSharedCall(telvora::encodeSharedCall(call));
    require(again.call && again.call->raw == call.raw && again.call->seq == call.seq &&
                again.call->desk == call.desk && again.call->run == call.run,
            "a call shared again reads back otherwise");
    return 0;
}
