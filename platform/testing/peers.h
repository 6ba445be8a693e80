// Test peers run as child processes: the emulated document server and any
// real program (nginx, squid, openssl s_server) a test starts on loopback.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

// A child process in its own process group, killed with its children when
// the record goes.
// The mount points in the mount table, in its order.
std::vector<std::string> PlvTest_MountPoints();
// Detaches every mount at or below Folder: a killed host leaves its users'
// mounts behind.
void PlvTest_UnmountBelow(const std::string& Folder);

class PlvPeerProcess {
public:
    PlvPeerProcess() = default;
    PlvPeerProcess(const PlvPeerProcess&) = delete;
    PlvPeerProcess& operator=(const PlvPeerProcess&) = delete;
    ~PlvPeerProcess() { Stop(); }

    // Starts Argv[0] (a path) with the environment, Env ("NAME=value") in
    // place of its variables of those names.
    bool Start(const std::vector<std::string>& Argv, const std::vector<std::string>& Env = {});
    // As Start, its standard input a pipe that Write feeds, its standard
    // output and errors appended to OutputPath.
    bool StartWithInput(const std::vector<std::string>& Argv, const std::string& OutputPath,
                        const std::vector<std::string>& Env = {});
    bool Write(const std::string& Text);
    void Stop();
    bool Running() const { return m_pid > 0; }
    // True (and the record cleared) once the child has ended by itself.
    bool Exited();
    int Pid() const { return m_pid; }

private:
    bool Launch(const std::vector<std::string>& Argv, const std::vector<std::string>& Env, bool Piped,
                const std::string& OutputPath);
    int m_pid = -1;
    int m_input = -1;
};

// A program a test runs as its client (plvioctl, a test reflector, the
// host itself), its standard output read through a pipe.
class PlvClientProgram {
public:
    PlvClientProgram() = default;
    PlvClientProgram(const PlvClientProgram&) = delete;
    PlvClientProgram& operator=(const PlvClientProgram&) = delete;
    ~PlvClientProgram();

    // Starts Argv[0] (a path) with the environment, Env ("NAME=value") in
    // place of its variables of those names, as Uid and Gid where they are >= 0; WithErrors joins standard error
    // to the output.
    bool Start(const std::vector<std::string>& Argv, const std::vector<std::string>& Env = {}, int Uid = -1,
               int Gid = -1, bool WithErrors = false);
    // All it wrote once it ended; its wait status in *Status.
    std::string Finish(int* Status);
    // Its process id while it runs (the program's own: it is started directly).
    int Pid() const { return m_pid; }

private:
    int m_pid = -1;
    int m_output = -1;
};

// Runs a client program to its end (as PlvClientProgram::Start); its
// output, and its wait status in *Status.
std::string PlvTest_RunProgram(const std::vector<std::string>& Argv, int* Status,
                               const std::vector<std::string>& Env = {}, int Uid = -1, int Gid = -1,
                               bool WithErrors = false);

// Registers modules into the registry of the root PLV_ROOT names, as
// PlvTest_RunProgram({plvregsvr, [--user,] MODULE...}, Status, {}, -1, -1,
// true) does, its output and wait status the run's. A run that succeeded is
// remembered, with the root's registry folder (every file's bytes, mode and
// owner) before and after it, when the modules are image names and the run
// changed nothing else in the root; the same registration into a registry
// folder equal to that before (but for the times of its keys) is then
// answered by writing the remembered one, each file whole as the registry
// store writes it, without a run; a key the run did not touch keeps its time.
std::string PlvTest_RegisterModules(const std::vector<std::string>& Argv, int* Status);
// How many times PlvTest_RegisterModules has run plvregsvr in this process.
int PlvTest_RegistrationRuns();

// The source tree, for test data and the server script.
std::string PlvTest_SourceDir();
// A TCP port on 127.0.0.1 that was free a moment ago.
int PlvTest_FreePort();
// Waits up to Seconds for a file to hold a line; the line without its end.
bool PlvTest_WaitForFileLine(const std::string& Path, double Seconds, std::string* Line);
// Waits until 127.0.0.1:Port accepts connections.
bool PlvTest_WaitForPort(int Port, double Seconds);
std::string PlvTest_ReadFile(const std::string& Path);

// A test certificate authority and a server certificate it issued, made in
// Dir by tests/server/lvtestca.py with the openssl command. The server
// certificate names Names (its common name is the first) and the
// addresses 127.0.0.1 and 127.0.0.2.
class PlvTestCa {
public:
    bool Make(const std::string& Dir, const std::vector<std::string>& Names);
    // ca.pem, ca.der, server.pem (with the authority's certificate), server.key;
    // expired.pem, an authority whose validity has ended.
    std::string Path(const std::string& Name) const { return m_dir + "/" + Name; }
    // The authority's certificate, DER.
    std::string CaDer() const { return PlvTest_ReadFile(Path("ca.der")); }

private:
    std::string m_dir;
};

// The emulated document server serving Folder.
class PlvEmulatedServer {
public:
    // Before Start: also listen on 127.0.0.2 over TLS with Ca's server
    // certificate, serving the same repository, sessions and log.
    void UseTls(const PlvTestCa& Ca) { m_tlsCa = &Ca; }
    // Folder and the log lie under WorkDir; Options are further arguments of
    // plvserver.py (--logins, --seed, --switches, --guest, ...). The server
    // runs with the OpenSSL configuration that offers MD4, which NTLM needs.
    bool Start(const std::string& WorkDir, const std::vector<std::string>& Options = {});
    void Stop() { m_process.Stop(); }
    int Port() const { return m_port; }
    // The TLS listener's port on 127.0.0.2 (0 without UseTls).
    int TlsPort() const { return m_tlsPort; }
    // "https://<Host>:<TLS port>/"; Host must be one the certificate names.
    std::string TlsUrl(const std::string& Host = "127.0.0.2") const;
    const std::string& Folder() const { return m_folder; }
    // The request log: one JSON object per request, in arrival order; a
    // request that came over TLS has "tls": true.
    std::vector<std::string> LogLines() const;

private:
    PlvPeerProcess m_process;
    std::string m_folder;
    std::string m_logFile;
    int m_port = 0;
    const PlvTestCa* m_tlsCa = nullptr;
    int m_tlsPort = 0;
};

// Debian's nginx on a free loopback port, serving Folder with keep-alive and
// single byte ranges. Below "/chunked/" replies go through a body filter, so
// they are sent in chunked transfer encoding. Configuration, pid file, logs
// and temporary files lie under WorkDir.
class PlvNginx {
public:
    static constexpr const char* Program = "/usr/sbin/nginx";
    static bool Installed();
    bool Start(const std::string& WorkDir);
    void Stop() { m_process.Stop(); }
    int Port() const { return m_port; }
    const std::string& Folder() const { return m_folder; }
    // The base URL, "http://127.0.0.1:<port>/".
    std::string Url() const;
    // One line per request: connection number, requests on that connection,
    // request line in quotes, status and body bytes.
    std::vector<std::string> AccessLines() const;
    // Before Start: serve https with this PEM certificate and key, on the
    // name "localhost"; with ClientCa, only to clients whose certificate
    // that PEM authority issued.
    void UseTls(const std::string& Certificate, const std::string& Key, const std::string& ClientCa = "");
    // Before Start: further directives of the server block (locations,
    // headers), as nginx reads them.
    void AddServerLines(const std::string& Lines) { m_serverLines += Lines; }

private:
    PlvPeerProcess m_process;
    std::string m_folder;
    std::string m_accessLog;
    int m_port = 0;
    std::string m_tlsCertificate;
    std::string m_tlsKey;
    std::string m_tlsClientCa;
    std::string m_serverLines;
};

// Debian's squid as a CONNECT proxy on a free loopback port, in the
// foreground (-N) and without a cache, tunnelling only to the loopback
// address on TargetPort. With Users ("name", "password") it asks for Basic
// proxy authentication, checked by squid's basic_ncsa_auth against a
// password file made with "openssl passwd -apr1". Configuration, password
// file, pid file and logs lie under WorkDir; started as root, squid works as
// Debian's "proxy" account, which is given its folder.
class PlvSquid {
public:
    static constexpr const char* Program = "/usr/sbin/squid";
    static constexpr const char* BasicAuthHelper = "/usr/lib/squid/basic_ncsa_auth";
    static bool Installed();
    bool Start(const std::string& WorkDir, int TargetPort,
               const std::vector<std::pair<std::string, std::string>>& Users = {});
    // A proxy that asks every CONNECT for NTLM (407) and takes the users
    // (domain, name, password) that the emulated server's NTLM check
    // (tests/server/ntlmhelper.py) accepts.
    bool StartWithNtlm(const std::string& WorkDir, int TargetPort,
                       const std::vector<std::array<std::string, 3>>& Users);
    // A proxy that asks every CONNECT for NTLM (407), judged by Samba's
    // ntlm_auth (its squid helper protocol) against the one account Domain\User
    // with Password, checked locally rather than by a domain.
    bool StartWithNtlmAuth(const std::string& WorkDir, int TargetPort, const std::string& Domain,
                           const std::string& User, const std::string& Password);
    void Stop() { m_process.Stop(); }
    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>/".
    std::string Url() const;
    // Squid's native access log: one line per request, with the result code
    // (TCP_TUNNEL/200, TCP_DENIED/407 ...), the method, the target and the
    // proxy user.
    std::vector<std::string> AccessLines() const;

private:
    // Squid with these lines between its access rules and the final deny.
    bool Launch(const std::string& WorkDir, int TargetPort, const std::string& AuthLines);

    PlvPeerProcess m_process;
    std::string m_accessLog;
    int m_port = 0;
};

// A minimal smb.conf in Dir for Samba's ntlm_auth judging NTLM on its own:
// workgroup Domain, its lock, state, cache, pid, private and log places
// below Dir. Its path.
std::string PlvTest_WriteSambaConf(const std::string& Dir, const std::string& Domain);

// Debian's Apache on a free loopback port (one process, -X), serving files
// under "/protected/" to the users ("name", "password") of Realm only, with
// mod_auth_digest checking their Digest answers. Configuration, password
// file, pid file, logs and the files lie under WorkDir; started as root,
// Apache works as "www-data", which is let read them.
class PlvApache {
public:
    static constexpr const char* Program = "/usr/sbin/apache2";
    static bool Installed();
    bool Start(const std::string& WorkDir, const std::string& Realm,
               const std::vector<std::pair<std::string, std::string>>& Users);
    void Stop() { m_process.Stop(); }
    int Port() const { return m_port; }
    // A file served at "/protected/<Name>".
    void Serve(const std::string& Name, const std::string& Bytes);
    // One line per request: the request line, the status and the user.
    std::vector<std::string> AccessLines() const;

private:
    PlvPeerProcess m_process;
    std::string m_folder;
    std::string m_accessLog;
    int m_port = 0;
};

// openssl s_server on a free loopback port: without -www, what Send writes
// to its standard input goes to the client and a line "R" or "r" asks for
// a new handshake (under TLS 1.2); what the client sends, and what the
// server reports, lands in its output file.
class PlvOpensslServer {
public:
    static constexpr const char* Program = "/usr/bin/openssl";
    // Options: further s_server arguments (-tls1_2, -verify 1, -CAfile ...).
    bool Start(const std::string& WorkDir, const std::string& Certificate, const std::string& Key,
               const std::vector<std::string>& Options = {});
    void Stop() { m_process.Stop(); }
    int Port() const { return m_port; }
    bool Send(const std::string& Text) { return m_process.Write(Text); }
    std::string Output() const { return PlvTest_ReadFile(m_output); }
    bool WaitForOutput(const std::string& Text, double Seconds) const;

private:
    PlvPeerProcess m_process;
    std::string m_output;
    int m_port = 0;
};
