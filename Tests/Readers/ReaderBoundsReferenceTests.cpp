// Every reader of outside bytes, one row each, over seeded corpora of inputs built to expand and
// of the shapes pages and pictures take (framed pages, gzip bodies of several members, cut and
// progressive JPEGs, interlaced PNGs, animated WebP): each input is read in a child process whose
// time and growth in memory are bounded, and a real reader of the same kind reads it too (Python's
// own readers, or the picture codecs' own decoders in the same child). Ours must refuse what the
// reference refuses and read what it reads, to the same result (the digests of a plain form of
// both readings are equal), unless the reference's reading is past the limit our reader states;
// it may hold no more than a small multiple of its input and of what it made, plus a constant.
// TARVO_READER_SEEDS sets how many seeded corpora are read (a long run), TARVO_READER_SEED the
// first seed; TARVO_READER_TIMES prints each child's processor time, ours and the reference's.
#include "Libraries/HTTPRequest/Classes/HRWebPageRequest/HRWebPageRequest.h"
#include "Libraries/HTTPRequest/HRDataCompressor.h"
#include "Libraries/HTTPRequest/HRFormDataRequest.h"
#include "Libraries/HTTPRequest/HRHTTPRequest.h"
#include "Libraries/HTTPRequest/HRPostBodyParts.h"
#include "Libraries/URLLoading/ULMultipartFormData.h"
#include "Libraries/URLLoading/ULURLResponseSerialization.h"
#include "Platform/Foundation/NSJSONSerialization.h"
#include "Platform/Foundation/NSKeyedUnarchiver.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/Foundation/NSXMLParser.h"
#include "Platform/Graphics/CGImageSource.h"
#include "Platform/Graphics/ImageCodecs.h"
#include "Platform/Graphics/UIImage.h"
#include "Platform/Net/CFHTTPMessage.h"
#include "Platform/Net/NSHTTPCookie.h"

#include "Tests/Platform/Foundation/ExpandingInputs.h"
#include "Tests/Support/CodecReference.h"
#include "Tests/Support/MD5Hex.h"
#include "Tests/Support/PythonReference.h"
#include "Tests/Support/ChildErrors.h"

#include <gtest/gtest.h>

#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace ex = expanding;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Freed blocks wait in the sanitizer's quarantine (256 MiB) before they are reused.
constexpr size_t kMemoryConstant = size_t(384) << 20;
#else
constexpr size_t kMemoryConstant = size_t(64) << 20;
#endif
// What a reader may make of each input byte: the readers' budget (a hundred times) and the
// nodes and blocks that hold it; and of each byte its reading made (a copy on the way out).
constexpr size_t kMemoryMultiple = 250;
constexpr size_t kMadeMultiple = 2;
// A reader's bound on time is its processor time, generous under the sanitizers: on a loaded
// machine the clock runs on while the child waits for a core. The clock's own bound, far above,
// only ends a child that waits for nothing.
constexpr unsigned kSeconds = 10;
constexpr unsigned kClockSeconds = 120;
// The codecs' own decoders, run as references in the same child after ours, have their own bound.
constexpr unsigned kReferenceSeconds = 30;
// The codecs' decoders below are run as references only up to this many pixels (a canvas, or
// all the frames of an animation): past it, only the size the header gives is answered.
constexpr uint64_t kReferencePixels = uint64_t(1) << 22;

// What a reader made of an input: whether it read it, a digest of a plain form of what it read
// (empty: nothing to compare), and bytes a reference reads in its place (a body it wrote).
struct Reading {
    bool read { false };
    std::string digest;
    std::string echo;
};

// A reference's answer, in the Python script's form: "read SIZE DIGEST" or "!why".
struct Verdict {
    bool read { false };
    size_t size { 0 };
    std::string digest; // "-": none
    std::string line;
};

Verdict parseVerdict(const std::string& line)
{
    Verdict verdict;
    verdict.line = line;
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "read") {
        verdict.read = true;
        words >> verdict.size >> verdict.digest;
    }
    return verdict;
}

std::string readVerdict(size_t size, const std::string& digest)
{
    return "read " + std::to_string(size) + " " + (digest.empty() ? "-" : digest);
}

constexpr size_t kNoLimit = SIZE_MAX;

struct Reader {
    const char* name;
    // The Python reader's kind, or empty when `reference` runs in the child.
    std::string pythonKind;
    std::function<Reading(const std::string&)> read;
    // Past this many bytes made of an input of `n` bytes, ours may refuse what the reference reads.
    std::function<size_t(size_t n)> limit;
    // Past twice the limit ours must refuse (a reader that stops and keeps what it has does not).
    bool refusesPast;
    // The reference in the child, after ours: a verdict line.
    std::function<std::string(const std::string&)> reference {};
};

// The limits as the readers state them (and the README), written out here so that a reader
// whose own bound grows fails the check.
size_t expansionLimit(size_t n)
{
    return n * 100 + (size_t(1) << 20);
}
size_t pictureLimit(size_t)
{
    return size_t(100'000'000) * 4;
}
size_t animationLimit(size_t)
{
    return (size_t(1) << 25) * 4;
}
size_t bodyLimit(size_t)
{
    return size_t(128) << 20;
}
size_t headLimit(size_t)
{
    return 80 * 1024;
}
size_t noLimit(size_t)
{
    return kNoLimit;
}

// MARK: Our readers, each giving its result in the reference's plain form

std::string treeForm(const Value& element)
{
    std::string out = "<" + element["name"].stringValue();
    if (auto* attributes = element["attributes"].dictionary())
        for (const auto& [name, value] : *attributes)
            out += " " + std::string(name) + "=" + value.stringValue();
    out += ">" + element["text"].stringValue();
    if (auto* children = element["children"].array())
        for (const auto& child : *children)
            out += treeForm(child);
    return out + "/>";
}

Reading readXMLTree(const std::string& bytes)
{
    auto tree = ULXMLParser::make(Data::fromString(bytes))->parse();
    if (!tree.ok())
        return {};
    return { true, md5Hex(treeForm(tree.value()), false), {} };
}

// A page and a resource it names: the resource's bytes, a NUL, the page.
std::pair<std::string, std::string> pageAndResource(const std::string& bytes)
{
    size_t split = bytes.find('\0');
    return { bytes.substr(split + 1), bytes.substr(0, split) };
}

Reading readPage(const std::string& bytes)
{
    auto [page, resource] = pageAndResource(bytes);
    std::vector<std::string> references;
    auto rewritten = HRWebPageRequest::rewriteHTMLForTesting(
        page, *NSURL::URLWithString("http://page.test/index.html"),
        HRWebPageRequest::HRReplaceURLsWithDataURLs,
        [&](const std::string&) { return std::optional<std::string>(resource); }, &references);
    if (!rewritten)
        return {};
    std::sort(references.begin(), references.end());
    std::string form;
    for (const auto& reference : references)
        if (reference.starts_with("http://"))
            form += reference + "\n";
    return { true, md5Hex(form, false), {} };
}

std::string pixelsDigest(const CodecReference::Picture& picture)
{
    return md5Hex(std::to_string(picture.width) + "x" + std::to_string(picture.height) + "\n"
            + std::string(picture.bgra.begin(), picture.bgra.end()),
        false);
}

// Pixels are compared only within the reference's reach: past it the plain form (a copy of the
// canvas and its digest) is the check's own work, seconds of it for a canvas of 13 megapixels.
Reading readStill(const std::string& bytes)
{
    auto image = UIImage::decode(Data::fromString(bytes));
    if (!image.ok() || !image.value()->CGImage())
        return {};
    const CGImage& pixels = *image.value()->CGImage();
    if (uint64_t(pixels.width()) * pixels.height() > kReferencePixels)
        return { true, {}, {} };
    return { true, pixelsDigest(CodecReference::pixelsOf(pixels)), {} };
}

Reading readAnimation(const std::string& bytes)
{
    auto source = CGImageSource::createWithData(Data::fromString(bytes));
    size_t count = source->count();
    if (count == 0)
        return {};
    // Every frame is asked for; their pixels are compared only within the reference's reach.
    std::string form;
    bool compared = true;
    for (size_t i = 0; i < count; ++i) {
        auto frame = source->createImageAtIndex(i);
        if (!frame.ok())
            return i ? Reading { true, {}, {} } : Reading {};
        compared
            = compared && frame.value()->width() * frame.value()->height() * count <= 4 * kReferencePixels;
        if (compared)
            form += pixelsDigest(CodecReference::pixelsOf(*frame.value()));
    }
    return { true, compared ? md5Hex(form, false) : "", {} };
}

Reading readBody(const std::string& bytes)
{
    Error error;
    auto body = HRDataDecompressor::uncompressData(
        Data::fromString(bytes), &error, HRHTTPRequest::kDefaultMaximumResponseBodyLength);
    if (!body)
        return {};
    return { true, md5Hex(body->toString(), false), {} };
}

Reading readResponse(const std::string& bytes)
{
    auto response = CFHTTPMessage::createEmptyResponse();
    size_t used = response->appendBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (used == bytes.size() && !response->isMessageComplete())
        response->appendEnd();
    if (response->hasParseError() || !response->isMessageComplete())
        return {};
    return { true,
        md5Hex(std::to_string(response->responseStatusCode()) + "\n" + response->body().toString(), false),
        {} };
}

Reading readCookies(const std::string& bytes)
{
    auto cookies = NSHTTPCookie::cookiesWithResponseHeaderLines(
        { bytes }, *NSURL::URLWithString("https://cookie.test/a/b"));
    if (cookies.empty())
        return {};
    std::string form;
    for (const auto& cookie : cookies)
        form += cookie->name() + "=" + cookie->value() + "\n";
    return { true, md5Hex(form, false), {} };
}

// A form's parts: name NUL file name (empty: a plain value) NUL bytes NUL, repeated.
struct FormPart {
    std::string name, fileName, bytes;
};

std::vector<FormPart> formParts(const std::string& bytes)
{
    std::vector<FormPart> parts;
    size_t at = 0;
    auto field = [&]() {
        size_t end = std::min(bytes.find('\0', at), bytes.size());
        std::string text = bytes.substr(at, end - at);
        at = end + 1;
        return text;
    };
    while (at < bytes.size()) {
        FormPart part;
        part.name = field();
        part.fileName = field();
        part.bytes = field();
        parts.push_back(std::move(part));
    }
    return parts;
}

std::string formDigest(const std::vector<FormPart>& parts)
{
    std::string form;
    for (const auto& part : parts)
        form += part.name + '\0' + part.fileName + '\0' + std::to_string(part.bytes.size()) + '\0'
            + part.bytes;
    return md5Hex(form, false);
}

Reading writeFormURLLoading(const std::string& bytes)
{
    auto parts = formParts(bytes);
    ULStreamingMultipartFormData form(NSURLRequest("http://form.test/"), 4);
    for (const auto& part : parts) {
        if (part.fileName.empty())
            form.appendPartWithFormData(Data::fromString(part.bytes), part.name);
        else
            form.appendPartWithFileData(
                Data::fromString(part.bytes), part.name, part.fileName, "application/octet-stream");
    }
    form.requestByFinalizingMultipartFormData();
    std::string body;
    auto stream = form.bodyStream();
    stream->open();
    std::vector<uint8_t> buffer(65536);
    for (long n; (n = stream->read(buffer.data(), buffer.size())) > 0;)
        body.append(reinterpret_cast<const char*>(buffer.data()), size_t(n));
    stream->close();
    return { true, formDigest(parts), form.boundary() + '\0' + body };
}

Reading writeFormRequestEngine(const std::string& bytes)
{
    // The engine writes the plain values first, then the files.
    auto parts = formParts(bytes);
    std::stable_partition(
        parts.begin(), parts.end(), [](const FormPart& part) { return part.fileName.empty(); });
    auto request = HRFormDataRequest::requestWithURL(NSURL::URLWithString("http://form.test/"));
    request->setPostFormat(HRMultipartFormDataPostFormat);
    for (const auto& part : parts) {
        if (part.fileName.empty())
            request->addPostValue(part.bytes, part.name);
        else
            request->addData(
                Data::fromString(part.bytes), part.fileName, "application/octet-stream", part.name);
    }
    request->buildPostBody();
    std::string body;
    if (auto pieces = request->postBodyParts()) {
        auto stream = HRPostBodyParts::stream(pieces);
        stream->open();
        std::vector<uint8_t> buffer(65536);
        for (long n; (n = stream->read(buffer.data(), buffer.size())) > 0;)
            body.append(reinterpret_cast<const char*>(buffer.data()), size_t(n));
    } else if (request->postBody()) {
        body = request->postBody()->toString();
    }
    std::string type = request->requestHeaders().at("Content-Type");
    std::string boundary = type.substr(type.find("boundary=") + 9);
    return { true, formDigest(parts), boundary + '\0' + body };
}

// MARK: The codecs' own decoders, in the child

struct Canvas {
    uint64_t width { 0 }, height { 0 };
};

uint32_t bigEndian32(const std::string& b, size_t at)
{
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16
        | uint32_t(uint8_t(b[at + 2])) << 8 | uint8_t(b[at + 3]);
}

std::string stillVerdict(Canvas canvas, const std::function<std::optional<CodecReference::Picture>()>& decode)
{
    size_t made = size_t(canvas.width * canvas.height * 4);
    if (canvas.width * canvas.height > kReferencePixels)
        return readVerdict(made, "");
    auto picture = decode();
    return picture ? readVerdict(made, pixelsDigest(*picture)) : "!codec";
}

std::string libpngVerdict(const std::string& b)
{
    if (b.size() < 24)
        return "!short";
    return stillVerdict({ bigEndian32(b, 16), bigEndian32(b, 20) }, [&] {
        return CodecReference::libpngDecode(
            reinterpret_cast<const uint8_t*>(b.data()), b.size(), uint32_t(kReferencePixels));
    });
}

std::string libjpegVerdict(const std::string& b)
{
    jpeg_decompress_struct info;
    CodecReference::JPEGFailure failure;
    info.err = jpeg_std_error(&failure.base);
    failure.base.error_exit
        = [](j_common_ptr i) { longjmp(reinterpret_cast<CodecReference::JPEGFailure*>(i->err)->jump, 1); };
    failure.base.emit_message = [](j_common_ptr, int) {};
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&info);
        return "!codec";
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const uint8_t*>(b.data()), static_cast<unsigned long>(b.size()));
    jpeg_read_header(&info, TRUE);
    Canvas canvas { info.image_width, info.image_height };
    jpeg_destroy_decompress(&info);
    return stillVerdict(canvas, [&] {
        return CodecReference::libjpegDecode(
            reinterpret_cast<const uint8_t*>(b.data()), b.size(), uint32_t(kReferencePixels));
    });
}

// The canvas and the number of frames of a GIF, as giflib reads the whole file.
std::optional<std::pair<Canvas, size_t>> giflibFrames(const std::string& b)
{
    CodecReference::MemorySource source { reinterpret_cast<const uint8_t*>(b.data()), b.size(), 0 };
    int error = 0;
    GifFileType* gif = CodecReference::openGIF(source, error);
    if (!gif)
        return std::nullopt;
    bool whole = DGifSlurp(gif) == GIF_OK;
    std::pair<Canvas, size_t> answer { { uint64_t(gif->SWidth), uint64_t(gif->SHeight) },
        size_t(gif->ImageCount) };
    DGifCloseFile(gif, &error);
    if (!whole || answer.second == 0)
        return std::nullopt;
    return answer;
}

std::string giflibVerdict(const std::string& b, bool allFrames)
{
    auto frames = giflibFrames(b);
    if (!frames)
        return "!codec";
    auto [canvas, count] = *frames;
    uint64_t pixels = canvas.width * canvas.height * (allFrames ? count : 1);
    if (canvas.width * canvas.height * count > 4 * kReferencePixels
        || canvas.width * canvas.height > kReferencePixels)
        return readVerdict(size_t(pixels * 4), "");
    auto decoded = CodecReference::giflibDecode(
        reinterpret_cast<const uint8_t*>(b.data()), b.size(), nullptr, kReferencePixels);
    if (!decoded)
        return readVerdict(size_t(pixels * 4), ""); // a file the reference composites differently
    if (!allFrames)
        return readVerdict(size_t(pixels * 4), pixelsDigest(decoded->front()));
    std::string form;
    for (const auto& frame : *decoded)
        form += pixelsDigest(frame);
    return readVerdict(size_t(pixels * 4), md5Hex(form, false));
}

std::string libwebpVerdict(const std::string& b)
{
    int width = 0, height = 0;
    if (!WebPGetInfo(reinterpret_cast<const uint8_t*>(b.data()), b.size(), &width, &height))
        return "!codec";
    return stillVerdict({ uint64_t(width), uint64_t(height) }, [&] {
        return CodecReference::libwebpDecode(
            reinterpret_cast<const uint8_t*>(b.data()), b.size(), uint32_t(kReferencePixels));
    });
}

// The frames of an animated WebP as libwebp's animation decoder composites them.
std::string libwebpFramesVerdict(const std::string& b)
{
    WebPData data { reinterpret_cast<const uint8_t*>(b.data()), b.size() };
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux)
        return "!codec";
    uint64_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT),
             count = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
    WebPDemuxDelete(demux);
    uint64_t pixels = width * height * count;
    if (pixels > 4 * kReferencePixels || width * height > kReferencePixels)
        return readVerdict(size_t(pixels * 4), "");
    auto frames = CodecReference::libwebpAnimDecode(
        reinterpret_cast<const uint8_t*>(b.data()), b.size(), nullptr, uint32_t(kReferencePixels));
    if (!frames || frames->empty())
        return "!codec";
    std::string form;
    for (const auto& frame : *frames)
        form += pixelsDigest(frame);
    return readVerdict(size_t(pixels * 4), md5Hex(form, false));
}

// MARK: The table

const Reader kReaders[] = {
    { "JSON reader", "json",
        [](const std::string& b) {
            return Reading { NSJSONSerialization::JSONObjectWithString(b).ok(), {}, {} };
        },
        noLimit, false },
    { "XML parser class", "xml",
        [](const std::string& b) {
            return Reading { NSXMLParser::make(Data::fromString(b))->parse(), {}, {} };
        },
        expansionLimit, true },
    { "property list", "plist",
        [](const std::string& b) {
            return Reading { NSPropertyListSerialization::propertyListWithData(Data::fromString(b)).ok(), {},
                {} };
        },
        expansionLimit, true },
    { "keyed archive", "plist",
        [](const std::string& b) {
            return Reading { NSKeyedUnarchiver::unarchiveObjectWithData(Data::fromString(b)).ok(), {}, {} };
        },
        expansionLimit, true },
    { "XML tree reader", "xmltree", readXMLTree, expansionLimit, true },
    { "HTML reader (page archive)", "html", readPage, expansionLimit, true },
    { "PNG", "", readStill, pictureLimit, true, libpngVerdict },
    { "JPEG", "", readStill, pictureLimit, true, libjpegVerdict },
    { "GIF", "", readStill, pictureLimit, true,
        [](const std::string& b) { return giflibVerdict(b, false); } },
    // An animation past its limit ends with the frames so far.
    { "GIF frames", "", readAnimation, animationLimit, false,
        [](const std::string& b) { return giflibVerdict(b, true); } },
    { "WebP", "", readStill, pictureLimit, true, libwebpVerdict },
    { "WebP frames", "", readAnimation, animationLimit, false, libwebpFramesVerdict },
    { "gzip and deflate bodies", "zlib", readBody, bodyLimit, true },
    { "HTTP framing", "framing", readResponse, headLimit, true },
    { "cookies", "cookie", readCookies, noLimit, false },
    { "multipart body (URL loading)", "multipart", writeFormURLLoading, noLimit, false },
    { "multipart body (request engine)", "multipart", writeFormRequestEngine, noLimit, false },
};
enum Row : size_t {
    kJSON,
    kXMLEvents,
    kPropertyList,
    kArchive,
    kXMLTree,
    kHTML,
    kPNG,
    kJPEG,
    kGIF,
    kGIFFrames,
    kWebP,
    kWebPFrames,
    kBody,
    kFraming,
    kCookies,
    kFormURLLoading,
    kFormRequestEngine,
};
static_assert(std::size(kReaders) == kFormRequestEngine + 1);

// MARK: The child

struct ChildRun {
    bool finished { false };
    Reading ours;
    size_t growth { 0 };
    double seconds { 0 }; // our reader's processor time
    bool exited { false }; // the child ended by itself
    bool referenceFinished { false }; // a reference in the child gave its verdict
    double referenceSeconds { 0 };
    std::string reference; // the verdict of a reference run in the child
};

double processorSeconds()
{
    struct rusage usage { };
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * size_t(::sysconf(_SC_PAGESIZE));
}

// A child reading one input, its answer written to a file of its own.
struct Child {
    pid_t pid { -1 };
    int answer { -1 };
    std::shared_ptr<ChildErrors> errors = std::make_shared<ChildErrors>();
};

void writeAll(int fd, const std::string& text)
{
    for (size_t at = 0; at < text.size();) {
        ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n <= 0)
            break;
        at += size_t(n);
    }
}

// Our reading is bounded to kSeconds of processor time, the reference's, run after it in the same
// child, to kReferenceSeconds more: a slow reference is told apart from a slow reader of ours.
Child startChild(const Reader& reader, const std::string& bytes)
{
    Child started;
    started.answer = ::memfd_create("reader-answer", MFD_CLOEXEC);
    if (started.answer < 0)
        return started;
    started.pid = ::fork();
    if (started.pid == 0) {
        started.errors->redirectInChild();
        constexpr rlim_t kHardSeconds = kSeconds + kReferenceSeconds + 2;
        struct rlimit processor {
            kSeconds, kHardSeconds
        };
        ::setrlimit(RLIMIT_CPU, &processor);
        ::alarm(kClockSeconds);
        size_t start = residentBytes();
        double began = processorSeconds();
        Reading reading = reader.read(bytes);
        double ended = processorSeconds();
        struct rusage usage { };
        ::getrusage(RUSAGE_SELF, &usage);
        size_t peak = size_t(usage.ru_maxrss) * 1024;
        writeAll(started.answer,
            std::string(reading.read ? "R " : "F ") + std::to_string(peak > start ? peak - start : 0) + " "
                + (reading.digest.empty() ? "-" : reading.digest) + " "
                + (reading.echo.empty() ? "-" : hexBytes(reading.echo)) + " " + std::to_string(ended - began)
                + "\n");
        if (reader.reference) {
            processor.rlim_cur = std::min<rlim_t>(rlim_t(ended) + 1 + kReferenceSeconds, kHardSeconds);
            ::setrlimit(RLIMIT_CPU, &processor);
            std::string verdict = reader.reference(bytes);
            writeAll(started.answer, std::to_string(processorSeconds() - ended) + " " + verdict + "\n");
        }
        ::_exit(0);
    }
    return started;
}

ChildRun finishChild(Child child)
{
    ChildRun run;
    if (child.pid < 0) {
        if (child.answer >= 0)
            ::close(child.answer);
        return run;
    }
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    EXPECT_NO_CHILD_SANITIZER_REPORT(*child.errors);
    std::string answer;
    std::vector<char> buffer(65536);
    ::lseek(child.answer, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(child.answer, buffer.data(), buffer.size())) > 0;)
        answer.append(buffer.data(), size_t(n));
    ::close(child.answer);
    // A line is whole only when its newline was written: the limits may end the child mid-line.
    std::istringstream lines(answer);
    std::string ours, reference, first, digest, echo;
    bool oursWhole = std::getline(lines, ours) && !lines.eof();
    bool referenceWhole = std::getline(lines, reference) && !lines.eof();
    std::istringstream words(ours);
    words >> first >> run.growth >> digest >> echo >> run.seconds;
    run.finished = oursWhole && words && (first == "R" || first == "F");
    run.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.ours.read = first == "R";
    run.ours.digest = digest == "-" ? "" : digest;
    run.ours.echo = echo == "-" ? "" : bytesFromHex(echo);
    if (referenceWhole) {
        std::istringstream timed(reference);
        timed >> run.referenceSeconds >> std::ws;
        std::getline(timed, run.reference);
    }
    run.referenceFinished = referenceWhole;
    return run;
}

struct Input;
std::vector<ChildRun> readAllInChildren(const std::vector<Input>& inputs);

// MARK: The corpus

struct Input {
    Row row;
    std::string bytes;
};

// A few children at a time: each one's time and memory are its own.
std::vector<ChildRun> readAllInChildren(const std::vector<Input>& inputs)
{
    constexpr size_t kAtOnce = 4;
    std::vector<ChildRun> runs(inputs.size());
    std::vector<std::pair<size_t, Child>> running;
    for (size_t i = 0; i <= inputs.size(); ++i) {
        if (running.size() == kAtOnce || (i == inputs.size() && !running.empty())) {
            for (auto& [index, child] : running)
                runs[index] = finishChild(child);
            running.clear();
        }
        if (i < inputs.size())
            running.emplace_back(i, startChild(kReaders[inputs[i].row], inputs[i].bytes));
    }
    return runs;
}

std::string chunk(const std::string& type, const std::string& data)
{
    std::string out = ex::bigEndian(data.size(), 4) + type + data;
    return out
        + ex::bigEndian(
            crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(out.data() + 4), uInt(out.size() - 4)),
            4);
}

// `data` repeated `times` times, deflated as a zlib (15) or gzip (31) stream.
std::string deflated(const std::string& data, int windowBits, size_t times = 1)
{
    z_stream stream {};
    deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    std::string out;
    std::vector<char> buffer(1 << 16);
    for (size_t i = 0; i < times; ++i) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        stream.avail_in = uInt(data.size());
        int flush = i + 1 == times ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = uInt(buffer.size());
            deflate(&stream, flush);
            out.append(buffer.data(), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0 || stream.avail_in != 0);
    }
    deflateEnd(&stream);
    return out;
}

// A PNG of one colour, with `rows` of its rows' data (all of them when rows >= height).
std::string png(uint32_t width, uint32_t height, uint32_t rows, uint32_t colour)
{
    std::string ihdr = ex::bigEndian(width, 4) + ex::bigEndian(height, 4) + std::string("\x08\x06\0\0\0", 5);
    std::string row(1, '\0');
    for (uint32_t x = 0; x < width; ++x)
        row += ex::bigEndian(colour, 4);
    std::string raw;
    for (uint32_t y = 0; y < std::min(rows, height); ++y)
        raw += row;
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("IDAT", deflated(raw, 15)) + chunk("IEND", "");
}

// An interlaced (Adam7) PNG of one colour, with the first `rows` rows of its passes' data (all
// of them when there are fewer).
std::string interlacedPNG(uint32_t width, uint32_t height, uint32_t rows, uint32_t colour)
{
    std::string ihdr = ex::bigEndian(width, 4) + ex::bigEndian(height, 4) + std::string("\x08\x06\0\0\x01", 5);
    const uint32_t startX[] = { 0, 4, 0, 2, 0, 1, 0 }, startY[] = { 0, 0, 4, 0, 2, 0, 1 };
    const uint32_t stepX[] = { 8, 8, 4, 4, 2, 2, 1 }, stepY[] = { 8, 8, 8, 4, 4, 2, 2 };
    std::string raw;
    uint32_t written = 0;
    for (int pass = 0; pass < 7 && written < rows; ++pass) {
        uint32_t passWidth = width > startX[pass] ? (width - startX[pass] + stepX[pass] - 1) / stepX[pass] : 0;
        uint32_t passHeight = height > startY[pass] ? (height - startY[pass] + stepY[pass] - 1) / stepY[pass] : 0;
        if (passWidth == 0)
            continue;
        std::string row(1, '\0');
        for (uint32_t x = 0; x < passWidth; ++x)
            row += ex::bigEndian(colour, 4);
        for (uint32_t y = 0; y < passHeight && written < rows; ++y, ++written)
            raw += row;
    }
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("IDAT", deflated(raw, 15)) + chunk("IEND", "");
}

// A GIF of a `width` x `height` canvas and frames of one pixel each somewhere on it, each with
// its disposal.
std::string gif(uint16_t width, uint16_t height, size_t frames, std::mt19937& random)
{
    auto little = [](uint16_t v) { return std::string { char(v & 0xff), char(v >> 8) }; };
    std::string out = "GIF89a" + little(width) + little(height) + std::string("\xf0\x00\x00", 3)
        + std::string("\xff\x00\x00\x00\x00\xff", 6);
    for (size_t i = 0; i < frames; ++i) {
        int disposal = int(random() % 4);
        out += std::string("\x21\xf9\x04", 3) + char(disposal << 2) + std::string("\x05\x00\x00\x00", 4);
        out += "\x2c" + little(uint16_t(random() % width)) + little(uint16_t(random() % height)) + little(1)
            + little(1) + '\0';
        // Minimum code size 2: clear, index 1, end, in three-bit codes.
        out += std::string("\x02\x02\x4c\x01\x00", 5);
    }
    return out + "\x3b";
}

std::string jpeg(int width, int height, int grey, bool progressive = false)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 75, TRUE);
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // Bands of grey from the given one, so that rows differ and a cut shows where it fell.
    std::vector<uint8_t> row(static_cast<size_t>(width));
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < width; ++x)
            row[size_t(x)] = static_cast<uint8_t>(grey + int(info.next_scanline) / 8 * 16 + x / 16 * 8);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<char*>(out), size);
    std::free(out);
    return bytes;
}

// The same JPEG claiming another size in its frame header.
std::string resizedJPEG(std::string bytes, uint16_t width, uint16_t height)
{
    size_t at = bytes.find("\xff\xc0");
    if (at != std::string::npos && at + 9 <= bytes.size())
        bytes.replace(at + 5, 4, ex::bigEndian(height, 2) + ex::bigEndian(width, 2));
    return bytes;
}

std::string webp(int width, int height, uint32_t colour)
{
    std::vector<uint8_t> bgra(size_t(width) * height * 4);
    for (size_t i = 0; i < bgra.size(); i += 4)
        std::memcpy(&bgra[i], &colour, 4);
    uint8_t* out = nullptr;
    size_t size = WebPEncodeLosslessBGRA(bgra.data(), width, height, width * 4, &out);
    std::string bytes(reinterpret_cast<char*>(out), size);
    WebPFree(out);
    return bytes;
}

// A lossless WebP claiming the largest size its header holds (16384 a side).
std::string hugeWebP(std::string bytes)
{
    if (bytes.size() > 25 && bytes.compare(12, 4, "VP8L") == 0) {
        uint32_t bits = uint32_t(uint8_t(bytes[21])) | uint32_t(uint8_t(bytes[22])) << 8
            | uint32_t(uint8_t(bytes[23])) << 16 | uint32_t(uint8_t(bytes[24])) << 24;
        bits = (bits & ~((uint32_t(1) << 28) - 1)) | 16383u | 16383u << 14;
        for (int i = 0; i < 4; ++i)
            bytes[size_t(21 + i)] = char(bits >> (8 * i));
    }
    return bytes;
}

// An animation of `frames` frames on a `width` x `height` canvas, each a rectangle of its own
// colour somewhere on it (a lossless frame: the encoder keeps only the part that changed).
std::string animatedWebP(int width, int height, size_t frames, std::mt19937& random)
{
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    std::vector<uint32_t> argb(size_t(width) * height, 0);
    int timestamp = 0;
    for (size_t i = 0; i < frames; ++i) {
        int x = int(random() % width), y = int(random() % height);
        int w = 1 + int(random() % (width - x)), h = 1 + int(random() % (height - y));
        uint32_t colour = uint32_t(random()) | (random() % 3 ? 0xff000000u : 0);
        for (int row = y; row < y + h; ++row)
            for (int column = x; column < x + w; ++column)
                argb[size_t(row) * width + column] = colour;
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.width = width;
        picture.height = height;
        picture.use_argb = 1;
        WebPPictureAlloc(&picture);
        for (int row = 0; row < height; ++row)
            std::memcpy(picture.argb + size_t(row) * picture.argb_stride, &argb[size_t(row) * width], size_t(width) * 4);
        WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
        WebPPictureFree(&picture);
        timestamp += 50 + int(random() % 100);
    }
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData assembled;
    WebPDataInit(&assembled);
    WebPAnimEncoderAssemble(encoder, &assembled);
    std::string bytes(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
    WebPDataClear(&assembled);
    WebPAnimEncoderDelete(encoder);
    return bytes;
}

// `data` split into `count` parts at seeded places, each gzipped as a member of its own.
std::string gzipMembers(const std::string& data, size_t count, std::mt19937& random)
{
    std::vector<size_t> cuts { 0, data.size() };
    for (size_t i = 1; i < count; ++i)
        cuts.push_back(data.empty() ? 0 : random() % data.size());
    std::sort(cuts.begin(), cuts.end());
    std::string out;
    for (size_t i = 0; i + 1 < cuts.size(); ++i)
        out += deflated(data.substr(cuts[i], cuts[i + 1] - cuts[i]), 31);
    return out;
}

std::string response(std::mt19937& random, bool large)
{
    auto between
        = [&](size_t low, size_t high) { return std::uniform_int_distribution<size_t>(low, high)(random); };
    std::string head = "HTTP/1.1 200 OK\r\n";
    size_t headers = large ? between(6000, 12000) : between(0, 20);
    for (size_t i = 0; i < headers; ++i)
        head += "X-H" + std::to_string(i) + ": " + std::string(between(0, 30), 'h') + "\r\n";
    std::string body;
    switch (random() % 3) {
    case 0: {
        std::string text(between(0, large ? 200000 : 2000), 'b');
        body = text;
        head += "Content-Length: " + std::to_string(text.size()) + "\r\n";
        break;
    }
    case 1: {
        head += "Transfer-Encoding: chunked\r\n";
        size_t chunks = large ? between(20000, 60000) : between(0, 50);
        for (size_t i = 0; i < chunks; ++i)
            body += "1\r\nc\r\n";
        body += "0\r\n\r\n";
        break;
    }
    default:
        head += "Connection: close\r\n";
        body = std::string(between(0, large ? 200000 : 2000), 'e');
    }
    return head + "\r\n" + body;
}

std::string cookieLine(std::mt19937& random, bool large)
{
    auto between
        = [&](size_t low, size_t high) { return std::uniform_int_distribution<size_t>(low, high)(random); };
    std::string line = random() % 8 == 0 ? "" : "n" + std::to_string(random() % 1000);
    line += random() % 8 == 0 ? "" : "=" + std::string(between(0, large ? 100000 : 50), 'v');
    size_t attributes = large ? between(5000, 30000) : between(0, 6);
    for (size_t i = 0; i < attributes; ++i) {
        switch (random() % 5) {
        case 0:
            line += "; Path=/p" + std::to_string(i);
            break;
        case 1:
            line += "; Max-Age=" + std::to_string(random() % 100000);
            break;
        case 2:
            line += "; Secure";
            break;
        case 3:
            line += "; Domain=cookie.test";
            break;
        default:
            line += "; x" + std::to_string(i) + "=" + std::string(between(0, 8), 'a');
        }
    }
    return line;
}

std::string form(std::mt19937& random, bool large)
{
    auto between
        = [&](size_t low, size_t high) { return std::uniform_int_distribution<size_t>(low, high)(random); };
    // Bodies that look like the parts' own framing: delimiters, header blocks, bare line ends.
    const char* pieces[] = { "--", "\r\n", "\n", "\r", "Content-Disposition: form-data; name=\"x\"\r\n\r\n",
        "x", "--\r\n", ";" };
    std::string out;
    size_t parts = between(1, large ? 10 : 5);
    for (size_t i = 0; i < parts; ++i) {
        std::string bytes;
        size_t count = between(0, large ? 4000 : 20);
        for (size_t k = 0; k < count; ++k)
            bytes += pieces[random() % std::size(pieces)];
        std::string fileName = random() % 2 ? "f" + std::to_string(i) + ".bin" : "";
        out += "p" + std::to_string(i) + '\0' + fileName + '\0' + bytes + '\0';
    }
    return out;
}

// A page and the one resource all its references name. `size` 2: one resource used so often
// that inlining it would take a thousand times the page; 1: a large page within; 0: a small one.
std::string page(std::mt19937& random, int size)
{
    auto between
        = [&](size_t low, size_t high) { return std::uniform_int_distribution<size_t>(low, high)(random); };
    std::string resource(size == 2 ? between(20000, 40000)
            : size == 1            ? between(1000, 3000)
                                   : between(1, 300),
        'r');
    size_t names = size == 2 ? 1 : between(1, 20);
    auto name = [&] { return "http://r.test/" + std::to_string(random() % names) + ".png"; };
    std::string html = "<html><head><link rel=\"stylesheet\" href=\"" + name()
        + "\"><style>p { background: url(" + name() + ") }</style></head><body>";
    size_t references = size == 2 ? between(2000, 4000) : size == 1 ? between(200, 600) : between(0, 30);
    // A page of frames: a frame set, or frames inline among the rest.
    if (random() % 3 == 0)
        html += random() % 2 ? "<frameset cols=\"50%,50%\"><frame src=\"" + name() + "\"><frame src=\"" + name()
                + "\"></frameset>"
                             : "<iframe src=\"" + name() + "\"></iframe>";
    for (size_t i = 0; i < references; ++i) {
        switch (random() % 5) {
        case 4:
            html += random() % 2 ? "<iframe src=\"" + name() + "\"></iframe>" : "<frame src=\"" + name() + "\">";
            break;
        case 0:
            html += "<img src=\"" + name() + "\">";
            break;
        case 1:
            html += "<p style=\"background: url('" + name() + "')\">t</p>";
            break;
        case 2:
            html += "<a href=\"" + name() + "\">a</a>";
            break;
        default:
            html += "<script src=\"" + name() + "\"></script>";
        }
    }
    return resource + '\0' + html + "</body></html>";
}

// Inputs of every reader, half of them far past what the readers allow, half well within it.
std::vector<Input> corpus(unsigned seed)
{
    std::mt19937 random(seed);
    auto between
        = [&](size_t low, size_t high) { return std::uniform_int_distribution<size_t>(low, high)(random); };
    std::vector<Input> inputs;
    for (int i = 0; i < 6; ++i) {
        bool large = i % 2 == 0;
        size_t length = large ? between(20000, 60000) : between(10, 200);
        size_t times = large ? between(3000, 6000) : between(10, 500);
        std::string json = "[";
        for (size_t k = 0; k < times; ++k)
            json += "\"" + std::string(length % 97, 'j') + "\",[" + std::to_string(k) + "],";
        json.back() = ']';
        inputs.push_back({ kJSON, json });
        std::string entities = i % 3 == 0 ? ex::entityText(length, times)
                                          : ex::entityAttributes(length, between(1, 40), times / 20 + 1);
        inputs.push_back({ kXMLEvents, entities });
        inputs.push_back({ kXMLTree, entities });
        inputs.push_back({ kXMLTree,
            i % 3 == 0 ? ex::entityAttributes(length, between(1, 40), times / 20 + 1)
                       : ex::entityText(length, times) });
        inputs.push_back({ kPropertyList,
            i % 3 == 1 ? ex::sharedStringDictionary(length, times) : ex::sharedStringList(length, times) });
        inputs.push_back(
            { kPropertyList, ex::sharedArrayList(length / 10 + 1, times / 4 + 1, times / 4 + 1) });
        inputs.push_back({ kArchive, ex::sharedStringArchive(length, times) });
        inputs.push_back({ kPropertyList, ex::entityPropertyList(length, times) });
        inputs.push_back({ kPropertyList, ex::plainPropertyList(length % 200, times) });
        inputs.push_back({ kHTML, page(random, i == 0 ? 2 : large ? 1 : 0) });

        // Pictures: a canvas far past the decoders' limit from a few bytes, or one within it.
        uint32_t side = uint32_t(large ? between(12000, 30000) : between(1, 600));
        uint32_t other = uint32_t(large ? between(12000, 30000) : between(1, 600));
        inputs.push_back(
            { kPNG, png(side, other, uint32_t(between(0, 4)) + (large ? 0 : other), uint32_t(random())) });
        inputs.push_back({ kJPEG,
            large ? resizedJPEG(jpeg(64, 64, int(random() % 256)), uint16_t(side), uint16_t(other))
                  : jpeg(int(side), int(other), int(random() % 256)) });
        std::string animation = large ? gif(uint16_t(side), uint16_t(other), between(1, 4), random)
                                      : gif(uint16_t(side), uint16_t(other), between(1, 6), random);
        inputs.push_back({ kGIF, animation });
        inputs.push_back({ kGIFFrames, animation });
        // Many frames on a canvas within the limit: together past what an animation keeps (one a
        // corpus: a reader composites a canvas for each frame it keeps).
        if (i == 0)
            inputs.push_back({ kGIFFrames,
                gif(uint16_t(between(600, 800)), uint16_t(between(600, 800)), between(300, 400), random) });
        std::string still = webp(int(side % 400 + 1), int(other % 400 + 1), uint32_t(random()) | 0xff000000u);
        inputs.push_back({ kWebP, large ? hugeWebP(still) : still });
        // Pictures as they come: interlaced PNGs, whole or claiming far more than they hold;
        // progressive JPEGs, and JPEGs of either kind cut short; animated WebP.
        inputs.push_back({ kPNG,
            interlacedPNG(side, other, uint32_t(between(0, 12)) + (large ? 0 : 8 * other), uint32_t(random())) });
        int jpegSide = int(side % 500 + 1), jpegOther = int(other % 500 + 1);
        std::string progressive = jpeg(jpegSide, jpegOther, int(random() % 256), true);
        inputs.push_back({ kJPEG, progressive });
        std::string baseline = jpeg(jpegSide, jpegOther, int(random() % 256), random() % 2);
        inputs.push_back({ kJPEG, baseline.substr(0, between(baseline.size() / 4, baseline.size() - 1)) });
        if (large)
            inputs.push_back({ kJPEG,
                resizedJPEG(jpeg(64, 64, int(random() % 256), random() % 2), uint16_t(side % 3000 + 1000),
                    uint16_t(other % 3000 + 1000)) });
        inputs.push_back({ kWebPFrames,
            animatedWebP(int(side % 200 + 1), int(other % 200 + 1), between(1, 6), random) });

        // Bodies that inflate far, past the reply limit (one a corpus: refusing it takes a reader
        // the whole limit's work) or within it, whole or cut short.
        int windowBits = random() % 2 ? 15 + 16 : 15;
        std::string body = i == 0
            ? deflated(std::string(1 << 20, 'z'), windowBits, between(300, 400))
            : deflated(std::string(between(0, large ? 2 << 20 : 1 << 16), 'z'), windowBits);
        if (random() % 4 == 0 && i != 0)
            body.resize(body.size() / 2);
        inputs.push_back({ kBody, body });
        inputs.push_back({ kBody, deflated(std::string(between(0, 1 << 16), 'q'), windowBits) });
        // A gzip body of several members, whole, cut inside one, or with bytes after the last.
        std::string members = gzipMembers(ex::entityText(between(1, 200), between(1, 400)), between(2, 6), random);
        switch (random() % 4) {
        case 0:
            members.resize(members.size() - between(1, std::min<size_t>(members.size() - 1, 12)));
            break;
        case 1:
            members += random() % 2 ? std::string(4, '\0') : std::string("trailing");
            break;
        default:
            break;
        }
        inputs.push_back({ kBody, members });

        inputs.push_back({ kFraming, response(random, large) });
        inputs.push_back({ kCookies, cookieLine(random, large) });
        inputs.push_back({ kFormURLLoading, form(random, large) });
        inputs.push_back({ kFormRequestEngine, form(random, large) });
    }
    return inputs;
}

unsigned seedCount()
{
    if (const char* env = std::getenv("TARVO_READER_SEEDS"))
        return unsigned(std::max(1, std::atoi(env)));
    return 1;
}

unsigned firstSeed()
{
    if (const char* env = std::getenv("TARVO_READER_SEED"))
        return unsigned(std::max(0, std::atoi(env)));
    return 88;
}

// Python's readers over the inputs of the rows it serves (the others answer nothing here).
std::vector<std::string> pythonVerdicts(const std::vector<std::pair<std::string, std::string>>& kindsAndBytes)
{
    std::string request;
    for (const auto& [kind, bytes] : kindsAndBytes)
        request += kind + " " + hexBytes(bytes) + "\n";
    std::vector<std::string> verdicts;
    if (request.empty())
        return verdicts;
    PythonRun python = runPythonReference("Tests/Readers/ReaderBoundsPythonReference.py", request);
    EXPECT_TRUE(python.ran) << python.output.substr(0, 2000);
    std::istringstream lines(python.output);
    for (std::string line; std::getline(lines, line);)
        verdicts.push_back(line);
    verdicts.resize(kindsAndBytes.size());
    return verdicts;
}

// Per row, how many inputs had their readings compared.
void checkCorpus(unsigned seed, std::vector<size_t>& compared)
{
    auto inputs = corpus(seed);
    std::vector<std::pair<std::string, std::string>> asked;
    for (const auto& input : inputs) {
        const Reader& reader = kReaders[input.row];
        if (!reader.pythonKind.empty() && reader.pythonKind != "multipart")
            asked.emplace_back(reader.pythonKind, input.bytes);
    }
    std::vector<std::string> answered = pythonVerdicts(asked);

    std::vector<ChildRun> runs = readAllInChildren(inputs);
    std::vector<std::pair<std::string, std::string>> echoes;
    for (size_t i = 0; i < inputs.size(); ++i)
        if (kReaders[inputs[i].row].pythonKind == "multipart")
            echoes.emplace_back("multipart", runs[i].ours.echo);
    std::vector<std::string> echoed = pythonVerdicts(echoes);

    size_t nextAnswer = 0, nextEcho = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const auto& input = inputs[i];
        const Reader& reader = kReaders[input.row];
        const ChildRun& run = runs[i];
        Verdict verdict = parseVerdict(reader.pythonKind.empty() ? run.reference
                : reader.pythonKind == "multipart"               ? echoed[nextEcho++]
                                                                 : answered[nextAnswer++]);
        size_t n = input.bytes.size();
        std::string what = std::string(reader.name) + ", seed " + std::to_string(seed) + " input "
            + std::to_string(i) + " of " + std::to_string(n) + " bytes (reference: " + verdict.line + ")";
        if (!run.finished) {
            ADD_FAILURE() << what << ": ours took more than " << kSeconds << " s of processor time, or "
                          << kClockSeconds << " s in all, or ended without a reading";
            continue;
        }
        if (reader.reference && !run.referenceFinished) {
            ADD_FAILURE() << what << ": the reference took more than " << kReferenceSeconds
                          << " s of processor time (ours " << run.seconds << " s)";
            continue;
        }
        EXPECT_TRUE(run.exited) << what << ": the child did not end by itself";
        if (std::getenv("TARVO_READER_TIMES"))
            std::printf("%s: ours %.2f s, reference %.2f s\n", what.c_str(), run.seconds, run.referenceSeconds);
        size_t limit = reader.limit(n);
        size_t made = verdict.read ? std::min(verdict.size, limit) : 0;
        EXPECT_LE(run.growth, kMemoryMultiple * n + kMadeMultiple * made + kMemoryConstant) << what;
        if (!verdict.read) {
            EXPECT_FALSE(run.ours.read) << what << ": ours read what the reference refuses";
            continue;
        }
        if (limit != kNoLimit && verdict.size > limit / 2) {
            if (reader.refusesPast && verdict.size / 2 > limit) {
                EXPECT_FALSE(run.ours.read) << what << ": ours read past its limit of " << limit << " bytes";
            }
            continue; // near our stated limit: either answer is right
        }
        EXPECT_TRUE(run.ours.read) << what << ": ours refused what the reference reads within our limit";
        // What both read must be the same reading, wherever both give its plain form.
        if (run.ours.read && verdict.digest != "-" && !run.ours.digest.empty()) {
            EXPECT_EQ(run.ours.digest, verdict.digest) << what << ": ours read it otherwise";
            ++compared[input.row];
        }
    }
}

TEST(ReaderBounds, EveryReaderStaysWithinBoundsAndReadsWhatItsReferenceReads)
{
    std::vector<size_t> compared(std::size(kReaders));
    for (unsigned seed = firstSeed(); seed < firstSeed() + seedCount(); ++seed)
        checkCorpus(seed, compared);
    // Each row whose readers both give a plain form compared some of them.
    for (Row row : { kXMLTree, kHTML, kPNG, kJPEG, kGIF, kGIFFrames, kWebP, kWebPFrames, kBody, kFraming, kCookies,
             kFormURLLoading, kFormRequestEngine })
        EXPECT_GT(compared[row], 0u) << kReaders[row].name << ": no reading was compared";
}

} // namespace
