// The messaging library's exchange against a raw peer on the same work:
//  - changliao.exchange: a web-page share with a 30 KB JPEG thumbnail, from sendReq (limits,
//    thumbnail check, record, binary property list, atomic pasteboard write, URL hand-off on
//    the next main-queue turn) to the record the Changliao stand-in collected and decoded,
//    against the same record built with libplist, written to a file atomically (temporary file
//    and rename), read back, parsed, and its thumbnail decoded with libjpeg.
#include "Libraries/Changliao/CLApi.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Graphics/UIColor.h"
#include "Platform/Graphics/UIGraphics.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/UIKit/UIDevice.h"
#include "Tools/ChangliaoPeer/ChangliaoPeer.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <random>
#include <unistd.h>

namespace {

const std::string kAppID = "cl4f8a2d6e9b1c7035";
const std::string kTitle = "商会年会：2014 年度会员大会的新闻标题";
const std::string kPage = "http://127.0.0.1:8080/app/share/news?id=5370b4c1e4b0a1b2c3d4e5f6";
// Set at the start of main, before either benchmark runs; main deletes the whole tree at the end.
std::filesystem::path home;
// Filled once in main and then only read, so both sides carry and decode the same bytes.
Data thumbnail;

// A noisy picture whose JPEG encoding is just under the exchange's 32768-byte limit.
Data makeThumbnail()
{
    // The fixed seed gives the same noise on each run of a build, which keeps the thumbnail's size
    // comparable between runs.
    std::mt19937 random(7);
    Data best;
    // Noise compresses poorly, so the JPEG grows with the side: the search starts at 60 pixels and
    // adds 4 until one is too big.
    for (int side = 60; side < 400; side += 4) {
        UIGraphicsBeginImageContext(CGSizeMake(side, side));
        for (int y = 0; y < side; y += 2)
            for (int x = 0; x < side; x += 2) {
                UIColor::colorWithRed((random() % 256) / 255.0, (random() % 256) / 255.0, (random() % 256) / 255.0, 1)->setFill();
                UIRectFill(CGRectMake(x, y, 2, 2));
            }
        auto image = UIGraphicsGetImageFromCurrentImageContext();
        UIGraphicsEndImageContext();
        auto jpeg = UIImageJPEGRepresentation(image, 0.6);
        // Stopping at 32000 leaves 768 bytes of room under the 32768 limit. The oversized attempt
        // is dropped and the one before it returned; if the very first fails, the result is empty.
        if (!jpeg || jpeg->length() > 32000)
            break;
        best = *jpeg;
    }
    return best;
}

std::shared_ptr<SendMessageToCLReq> shareRequest()
{
    auto message = CLMediaMessage::message();
    message->setTitle(kTitle);
    message->setThumbData(thumbnail);
    auto page = CLWebpageObject::object();
    page->setWebpageUrl(kPage);
    message->setMediaObject(page);
    auto req = SendMessageToCLReq::make();
    req->setMessage(message);
    req->setScene(1);
    return req;
}

void ours(benchmark::State& state)
{
    ChangliaoPeer peer;
    peer.install();
    auto req = shareRequest();
    for (auto _ : state) {
        size_t before = peer.exchanges().size();
        if (!CLApi::sendReq(req))
            state.SkipWithError("sendReq failed");
        // The hand-off happens on a later main-queue turn, so the main loop has to be run here for
        // the record to arrive at all.
        if (!NSRunLoop::main()->runUntil([&] { return peer.exchanges().size() > before; }, 10))
            state.SkipWithError("the stand-in never collected the record");
        const Value& record = peer.exchanges().back().record;
        // Presence is tested before the length is read; only the length is compared, not the
        // bytes.
        if (!record["thumbData"].data() || record["thumbData"].data()->length() != thumbnail.length())
            state.SkipWithError("the record lost its thumbnail");
    }
}

// The dictionary takes ownership of the new string node, so callers free only the root.
void setText(plist_t dict, const char* key, const std::string& value)
{
    plist_dict_set_item(dict, key, plist_new_string(value.c_str()));
}

bool decodeJPEG(const uint8_t* bytes, size_t length)
{
    jpeg_decompress_struct info {};
    jpeg_error_mgr errors {};
    // The error manager has to be in place before the decompressor is created, since creation
    // already reports through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes, static_cast<unsigned long>(length));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Reading the header sets a default output format, so this override belongs after it and
    // before the start. RGBA takes four bytes a pixel: a row 100 pixels wide needs 400.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    std::vector<uint8_t> row(info.output_width * 4);
    // Each read advances output_scanline. The same row is overwritten every time, as only the
    // decoding work matters, and all rows must be read before finishing.
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[] = { row.data() };
        jpeg_read_scanlines(&info, rows, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

void peer(benchmark::State& state)
{
    std::string path = (home / "peer.plist").string();
    for (auto _ : state) {
        // The record as the library builds it, with the thumbnail checked by decoding it.
        if (!decodeJPEG(thumbnail.bytes(), thumbnail.length()))
            state.SkipWithError("thumbnail");
        plist_t entry = plist_new_dict();
        setText(entry, "command", "1010");
        setText(entry, "returnFromApp", "0");
        setText(entry, "result", "1");
        setText(entry, "sdkver", "1.4.2.1");
        setText(entry, "title", kTitle);
        plist_dict_set_item(entry, "thumbData", plist_new_data(reinterpret_cast<const char*>(thumbnail.bytes()), thumbnail.length()));
        setText(entry, "objectType", "5");
        setText(entry, "mediaUrl", kPage);
        setText(entry, "scene", "1");
        plist_t root = plist_new_dict();
        // The root now owns the entry, so the one plist_free below releases both; the serialized
        // bytes are a separate buffer and outlive them.
        plist_dict_set_item(root, kAppID.c_str(), entry);
        char* bytes = nullptr;
        uint32_t length = 0;
        plist_to_bin(root, &bytes, &length);
        plist_free(root);
        // The temporary file sits beside its target so that the rename stays within one file
        // system and replaces the old file in one step. mkstemp fills in the X's in place.
        std::string temporary = path + ".XXXXXX";
        int fd = mkstemp(temporary.data());
        // A short write counts as a failure, and the rename is then not attempted, so an
        // incomplete file never replaces the previous one.
        bool written = fd >= 0 && write(fd, bytes, length) == ssize_t(length);
        if (fd >= 0)
            close(fd);
        free(bytes);
        if (!written || rename(temporary.c_str(), path.c_str()) != 0)
            state.SkipWithError("write");
        // The other side: read, parse, take the entry and decode its thumbnail.
        auto contents = dataWithContentsOfFile(path);
        // Stays null if the file can't be loaded; the lookups below pass that null along to a
        // single check.
        plist_t read = nullptr;
        if (contents)
            plist_from_bin(reinterpret_cast<const char*>(contents->bytes()), uint32_t(contents->length()), &read);
        plist_t got = read ? plist_dict_get_item(read, kAppID.c_str()) : nullptr;
        plist_t thumb = got ? plist_dict_get_item(got, "thumbData") : nullptr;
        uint64_t thumbLength = 0;
        // Points into the parsed tree rather than to a copy, so the decoding must come before the
        // tree is freed.
        const char* thumbBytes = thumb ? plist_get_data_ptr(thumb, &thumbLength) : nullptr;
        if (!thumbBytes || !decodeJPEG(reinterpret_cast<const uint8_t*>(thumbBytes), thumbLength))
            state.SkipWithError("read");
        plist_free(read);
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            // The function name lacks the suffixes for minimum time and real time, so it equals
            // the registered name that main looks up.
            std::string name = run.run_name.function_name;
            // The adjusted time is in the run's own unit; dividing by units per second gives
            // seconds, so 250 microseconds / 1,000,000 = 0.00025.
            double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[name] = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

} // namespace

int main(int argc, char** argv)
{
    home = std::filesystem::temp_directory_path() / ("changliao-bench-" + std::to_string(::getpid()));
    // Creates home as well, which the peer's file needs.
    std::filesystem::create_directories(home / "pasteboards");
    ::setenv("TARVO_HOME", home.c_str(), 1);
    ::setenv("TARVO_PASTEBOARDS", (home / "pasteboards").c_str(), 1);
    UIDevice::currentDevice()->setSystemVersion("7.0");
    thumbnail = makeThumbnail();
    std::printf("thumbnail: %zu bytes of JPEG\n", thumbnail.length());
    CLApi::registerAppWithDescription(kAppID, "bench");
    // Real time is used because the exchange includes waiting on the run loop. The reporter
    // depends on the repetitions: without them there is no median aggregate.
    benchmark::RegisterBenchmark("exchange/ours", ours)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.3)->Repetitions(7)->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("exchange/peer", peer)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.3)->Repetitions(7)->ReportAggregatesOnly(true);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n");
    // A name with no median, for example one filtered out on the command line, reads as 0 here and
    // suppresses the ratio line. Otherwise 300 against 200 microseconds prints 1.50; lower is
    // better for the library.
    double a = reporter.medians["exchange/ours"], b = reporter.medians["exchange/peer"];
    if (a > 0 && b > 0)
        std::printf("ratio changliao.exchange %.2f goal 2\n", a / b);
    std::filesystem::remove_all(home);
    return 0;
}
