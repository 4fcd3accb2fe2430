// Resumed downloads against a plain model of the partial and destination files, and against
// libcurl's resume on the same server: each seeded case is a file and a partial file of it, then
// up to four attempts, each answered by a Python server with a seeded kind of reply to the Range
// asked for (the whole file, the rest, a 416 at the end, a 206 from elsewhere, a 416 of another
// size, a 404 page, or one of these cut short). After every attempt the files on disk are read
// and compared with the model. TARVO_RESUME_REFERENCE_CASES sets how many cases (a long run),
// TARVO_RESUME_REFERENCE_SEED which seeds.
#include "HTTPRequestTestSupport.h"

#include "Libraries/HTTPRequest/HRHTTPRequestErrors.h"
#include "Tests/Support/PythonReference.h"
#include "Tests/Support/PythonServer.h"

#include <curl/curl.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

size_t appendBytes(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

std::optional<std::string> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string shown(const std::optional<std::string>& bytes)
{
    return bytes ? std::to_string(bytes->size()) + " bytes" : "none";
}

struct Expected {
    bool succeeds { false };
    bool fileManagementError { false }; // code 8, files untouched
    std::optional<std::string> partial, destination;
};

// What one attempt leaves, by the engine's rules for resumed downloads.
Expected model(
    const std::string& kind, const std::string& file, const std::optional<std::string>& partial, double cut)
{
    const std::string page = "<html>not here</html>";
    size_t at = partial ? partial->size() : 0, size = file.size();
    auto success = [](std::string bytes) { return Expected { true, false, std::nullopt, std::move(bytes) }; };
    auto failure = [&](std::optional<std::string> left, bool code8) {
        return Expected { false, code8, std::move(left), std::nullopt };
    };
    // A whole file cut short: the partial file starts again with what came, once anything came.
    auto cutWhole = [&] {
        size_t came = size_t(cut * double(size));
        return failure(came > 0 ? std::optional(file.substr(0, came)) : partial, false);
    };
    if (kind == "404")
        return at > 0 ? failure(partial, true) : success(page);
    if (at == 0) {
        if ((kind == "full-cut" || kind == "part-cut") && size > 0)
            return cutWhole();
        return success(file);
    }
    if (kind == "full")
        return success(file);
    if (kind == "full-cut")
        return cutWhole();
    if (kind == "416-other")
        return failure(partial, true);
    if (at >= size) // a 416 naming the partial file's size: the file is whole
        return success(*partial);
    if (kind == "part-wrong")
        return failure(partial, true);
    if (kind == "part-cut")
        return failure(file.substr(0, at + size_t(cut * double(size - at))), false);
    return success(file);
}

} // namespace

TEST(ResumeReference, PartialAndDestinationFilesFollowTheModelAndLibcurl)
{
    int count = referenceCaseCount("TARVO_RESUME_REFERENCE_CASES", 400);
    int seed = referenceCaseCount("TARVO_RESUME_REFERENCE_SEED", 1);
    PythonServer server("Tests/Libraries/HTTPRequest/ResumeReferenceServer.py", { std::to_string(seed) });
    ASSERT_NE(server.port(), 0) << "the reference server did not start";
    auto folder = std::filesystem::temp_directory_path() / ("resume-reference-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::string temporary = (folder / "file.part").string(), destination = (folder / "file.bin").string();
    CURL* easy = curl_easy_init();
    int mismatches = 0, resumed = 0;
    for (int number = 0; number < count && mismatches < 20; ++number) {
        std::string params;
        curl_easy_reset(easy);
        curl_easy_setopt(easy, CURLOPT_URL, server.url("/params/" + std::to_string(number)).c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendBytes);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &params);
        ASSERT_EQ(curl_easy_perform(easy), CURLE_OK);
        std::istringstream lines(params);
        std::string fileHex, partialHex, kindsLine, cutsLine;
        std::getline(lines, fileHex);
        std::getline(lines, partialHex);
        std::getline(lines, kindsLine);
        std::getline(lines, cutsLine);
        std::string file = bytesFromHex(fileHex);
        std::optional<std::string> partial;
        if (!partialHex.empty())
            partial = bytesFromHex(partialHex);
        std::vector<std::string> kinds;
        std::vector<double> cuts;
        std::istringstream kindWords(kindsLine), cutWords(cutsLine);
        for (std::string kind; kindWords >> kind;)
            kinds.push_back(kind);
        for (std::string cut; cutWords >> cut;)
            cuts.push_back(std::strtod(cut.c_str(), nullptr));
        ASSERT_EQ(kinds.size(), cuts.size());
        std::filesystem::remove(temporary);
        std::filesystem::remove(destination);
        if (partial)
            writeFile(temporary, *partial);
        for (size_t step = 0; step < kinds.size(); ++step) {
            std::string path = "/file/" + std::to_string(number) + "/" + std::to_string(step) + "/";
            Expected expected = model(kinds[step], file, partial, cuts[step]);
            size_t at = partial ? partial->size() : 0;

            // libcurl resumes the same partial file where both follow the same rule: the rest
            // appended, a cut rest appended as far as it came, a 206 from elsewhere refused.
            std::optional<std::pair<bool, std::string>> reference;
            // (libcurl takes a 206 from elsewhere whose length is the resume point for a file
            // already whole, and keeps what it had.)
            bool curlTakesAsWhole = kinds[step] == "part-wrong" && file.size() - (at - 1) == at;
            if (at > 0 && at < file.size() && !curlTakesAsWhole
                && (kinds[step] == "part" || kinds[step] == "part-cut" || kinds[step] == "part-wrong")) {
                std::string bytes = *partial;
                curl_easy_reset(easy);
                curl_easy_setopt(easy, CURLOPT_URL, server.url(path + "curl").c_str());
                curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendBytes);
                curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bytes);
                curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
                curl_easy_setopt(easy, CURLOPT_TIMEOUT, long(hangGuardSeconds));
                curl_easy_setopt(easy, CURLOPT_RESUME_FROM_LARGE, curl_off_t(at));
                bool ok = curl_easy_perform(easy) == CURLE_OK;
                reference = std::pair { ok, ok || kinds[step] == "part-cut" ? bytes : *partial };
                ++resumed;
            }

            auto request = HRHTTPRequest::requestWithURL(makeURL(server.url(path + "ours")));
            request->setAllowResumeForFileDownloads(true);
            request->setTemporaryFileDownloadPath(temporary);
            request->setDownloadDestinationPath(destination);
            request->setNumberOfTimesToRetryOnTimeout(0);
            request->setTimeOutSeconds(hangGuardSeconds);
            request->startSynchronous();
            bool succeeded = request->error() == nullptr;
            auto partialNow = fileBytes(temporary), destinationNow = fileBytes(destination);
            bool agrees = succeeded == expected.succeeds && partialNow == expected.partial
                && destinationNow == expected.destination
                && (!expected.fileManagementError
                    || (request->error() && request->error()->code == HRFileManagementError));
            if (reference)
                agrees = agrees && reference->first == succeeded
                    && reference->second == (succeeded ? destinationNow : partialNow).value_or("");
            if (!agrees && ++mismatches <= 20)
                ADD_FAILURE() << "case " << number << " (seed " << seed << ") step " << step << ": "
                              << kinds[step] << " with " << at << " of " << file.size()
                              << " bytes on disk\n  model: " << (expected.succeeds ? "success" : "failure")
                              << ", partial " << shown(expected.partial) << ", destination "
                              << shown(expected.destination) << "\n  ours: "
                              << (succeeded ? "success" : "failure " + std::to_string(request->error()->code))
                              << ", partial " << shown(partialNow) << ", destination "
                              << shown(destinationNow)
                              << (reference ? "\n  libcurl: "
                                             + std::string(reference->first ? "success" : "failure") + ", "
                                             + std::to_string(reference->second.size()) + " bytes"
                                            : "");
            if (succeeded || !agrees)
                break;
            partial = partialNow;
        }
    }
    curl_easy_cleanup(easy);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(resumed, count / 10);
}
