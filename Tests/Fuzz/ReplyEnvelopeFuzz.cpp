// The service's reply bytes through the envelope decoder: any bytes decode without a fault, and
// what comes out is consistent (a code or message only for an envelope).
#include "Networking/TRReplyEnvelope.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    auto envelope = TRReplyEnvelope::decode(Data(bytes, size));
    if (!envelope.isEnvelope && (envelope.code != 0 || envelope.message || !envelope.body.isMissing()))
        std::abort();
    if (envelope.message && envelope.message->empty())
        std::abort();
    if (envelope.body.isNull())
        std::abort(); // a JSON null body reads as no value
    return 0;
}
