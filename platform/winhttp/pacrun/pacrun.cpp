// pacrun <script URL> <URL>: the proxy service's script runner. Fetches the
// configuration script (file:, http: or https:, with libcurl), lets libproxy
// run it for the URL, and prints libproxy's answers one a line
// ("http://host:port", "socks://host:port", "direct://"). Exit codes: 0
// answered, 2 the script could not be fetched, 3 no answer.
#include <curl/curl.h>
#include <proxy.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
constexpr int Answered = 0;
constexpr int Usage = 1;
constexpr int NotFetched = 2;
constexpr int NoAnswer = 3;
constexpr long FetchSeconds = 30;

size_t Collect(char* Data, size_t Size, size_t Count, void* Out)
{
    static_cast<std::string*>(Out)->append(Data, Size * Count);
    return Size * Count;
}

bool Fetch(const char* Url, std::string& Script)
{
    CURL* Curl = curl_easy_init();
    if (Curl == nullptr)
        return false;
    curl_easy_setopt(Curl, CURLOPT_URL, Url);
    curl_easy_setopt(Curl, CURLOPT_PROTOCOLS_STR, "file,http,https");
    curl_easy_setopt(Curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(Curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(Curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(Curl, CURLOPT_TIMEOUT, FetchSeconds);
    // The script's own server is reached directly, whatever the caller's
    // environment names.
    curl_easy_setopt(Curl, CURLOPT_PROXY, "");
    curl_easy_setopt(Curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(Curl, CURLOPT_WRITEDATA, &Script);
    CURLcode Result = curl_easy_perform(Curl);
    curl_easy_cleanup(Curl);
    return Result == CURLE_OK;
}

// The script in a file of its own, which libproxy reads as pac+file:.
bool Store(const std::string& Script, std::string& Path)
{
    const char* Folder = getenv("TMPDIR");
    Path = std::string(Folder != nullptr && *Folder != 0 ? Folder : "/tmp") + "/pacrun-XXXXXX";
    int File = mkstemp(Path.data());
    if (File < 0)
        return false;
    size_t Done = 0;
    while (Done < Script.size()) {
        ssize_t Wrote = write(File, Script.data() + Done, Script.size() - Done);
        if (Wrote <= 0)
            break;
        Done += (size_t)Wrote;
    }
    close(File);
    if (Done != Script.size()) {
        unlink(Path.c_str());
        return false;
    }
    return true;
}
}

int main(int argc, char** argv)
{
    bool Help = argc == 2 && std::string(argv[1]) == "--help";
    if (argc != 3) {
        fputs("usage: pacrun SCRIPT-URL URL\n"
              "Runs the proxy configuration script at SCRIPT-URL (file:, http: or https:) for URL\n"
              "and prints its answers one a line. Exit status: 0 answered, 1 bad arguments,\n"
              "2 the script could not be fetched, 3 no answer.\n",
              Help ? stdout : stderr);
        return Help ? Answered : Usage;
    }
    std::string Script;
    if (!Fetch(argv[1], Script))
        return NotFetched;
    std::string Path;
    if (!Store(Script, Path))
        return NotFetched;
    // libproxy takes its configuration from the environment alone: the
    // script for both schemes, and no exceptions of the caller's.
    std::string Config = "pac+file://" + Path;
    setenv("http_proxy", Config.c_str(), 1);
    setenv("https_proxy", Config.c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    int Result = NoAnswer;
    pxProxyFactory* Factory = px_proxy_factory_new();
    char** Proxies = Factory != nullptr ? px_proxy_factory_get_proxies(Factory, argv[2]) : nullptr;
    for (char** P = Proxies; P != nullptr && *P != nullptr; P++) {
        printf("%s\n", *P);
        Result = Answered;
    }
    fflush(stdout);
    unlink(Path.c_str());
    // The process ends here without tearing libproxy down: unloading the
    // script engine while its threads still run now and then crashes.
    _exit(Result);
}
