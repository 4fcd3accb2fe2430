// The network log protocol as a viewer reads it: a byte stream split into messages, each message
// into its parts, and the console line made from it.
#include "Libraries/Logging/NetLogConsole.h"
#include "Libraries/Logging/NetLogWireDecoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)NetLogDecodeMessage(data, size);
    (void)NetLogConsoleLine(data, size);
    NetLogStreamDecoder stream;
    // Feed it in two pieces, as a socket might.
    size_t half = size / 2;
    stream.append(data, half);
    while (auto message = stream.next())
        (void)message->find(7);
    stream.append(data + half, size - half);
    while (auto message = stream.next())
        (void)message->find(7);
    return 0;
}
