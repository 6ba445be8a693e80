/*
 * Runs a private Kerberos realm by driving the installed tools as child processes.
 * PlvTestKdc::Start writes the configuration files, creates the database, starts the KDC and waits
 * for its port; only then do Admin and the methods built on it have a realm to work on.
 * PlvTestRealm wraps this for a suite, with a temporary folder that it owns and removes. The tools
 * get the configuration through Env, while this process gets it through setenv.
 */
#include "kdc.h"
#include "plvtest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

bool PlvTestKdc::Installed()
{
    for (const char* Tool : {Program, "/usr/sbin/kdb5_util", "/usr/sbin/kadmin.local", "/usr/bin/kinit"})
        if (access(Tool, X_OK) != 0)
            return false;
    return true;
}

bool PlvTestKdc::Present(bool Running)
{
    if (!Running && PlvTest_InCi())
        ADD_FAILURE() << Missing;
    return Running;
}

void PlvTestRealm::Start(const std::string& Service)
{
    Stop();
    char Dir[] = "/tmp/plv-realm-XXXXXX";
    ASSERT_NE(mkdtemp(Dir), nullptr);
    m_dir = Dir;
    // The folder exists but m_kdc stays null, so Running is false and the tests can skip; this is
    // no failure here.
    if (!PlvTestKdc::Installed())
        return;
    m_kdc = new PlvTestKdc;
    ASSERT_TRUE(m_kdc->Start(m_dir));
    ASSERT_TRUE(m_kdc->AddPrincipal("alice", "alice-secret"));
    ASSERT_TRUE(m_kdc->AddPrincipal(Service, "unused-service-password"));
    ASSERT_TRUE(m_kdc->ExportKeys(Service, Keytab()));
}

void PlvTestRealm::Stop()
{
    // Deleting the KDC stops its process before its folder is removed.
    delete m_kdc;
    m_kdc = nullptr;
    if (!m_dir.empty())
        std::filesystem::remove_all(m_dir);
    m_dir.clear();
}

std::vector<std::string> PlvTestKdc::Env() const
{
    return {"KRB5_CONFIG=" + m_config, "KRB5_KDC_PROFILE=" + m_kdcProfile, "KRB5RCACHETYPE=none"};
}

bool PlvTestKdc::Start(const std::string& WorkDir, const std::string& Realm)
{
    Stop();
    m_dir = WorkDir + "/kdc";
    m_realm = Realm;
    m_config = m_dir + "/krb5.conf";
    m_kdcProfile = m_dir + "/kdc.conf";
    m_port = PlvTest_FreePort();
    std::error_code Error;
    std::filesystem::create_directories(m_dir, Error);
    if (Error)
        return false;
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete when kdb5_util reads them. DNS lookups are off, and udp_preference_limit = 1 makes
    // clients try TCP first.
    std::ofstream(m_config) << "[libdefaults]\n default_realm = " << Realm
                            << "\n dns_lookup_kdc = false\n dns_lookup_realm = false\n"
                               " dns_canonicalize_hostname = false\n rdns = false\n udp_preference_limit = 1\n"
                               "[realms]\n "
                            << Realm << " = {\n  kdc = 127.0.0.1:" << m_port << "\n }\n";
    std::ofstream(m_kdcProfile) << "[kdcdefaults]\n kdc_listen = 127.0.0.1:" << m_port
                                << "\n kdc_tcp_listen = 127.0.0.1:" << m_port << "\n[realms]\n " << Realm
                                << " = {\n  database_name = " << m_dir << "/principal\n  key_stash_file = " << m_dir
                                << "/stash\n  acl_file = " << m_dir << "/kadm5.acl\n }\n[logging]\n kdc = FILE:"
                                << m_dir << "/kdc.log\n";
    std::ofstream(m_dir + "/kadm5.acl") << "";
    int Status = 0;
    PlvTest_RunProgram({"/usr/sbin/kdb5_util", "-r", Realm, "create", "-s", "-P", "test-master-key"}, &Status, Env(),
                       -1, -1, true);
    if (Status != 0 || !m_process.Start({Program, "-n", "-r", Realm}, Env()))
        return false;
    if (!PlvTest_WaitForPort(m_port, 20)) {
        m_process.Stop();
        return false;
    }
    setenv("KRB5_CONFIG", m_config.c_str(), 1);
    setenv("KRB5RCACHETYPE", "none", 1);
    return true;
}

void PlvTestKdc::Stop()
{
    // The variables are unset only when a KDC was running, so a Stop without one leaves the
    // caller's environment alone.
    if (m_process.Running()) {
        m_process.Stop();
        unsetenv("KRB5_CONFIG");
        unsetenv("KRB5RCACHETYPE");
    }
}

bool PlvTestKdc::Admin(const std::string& Query)
{
    int Status = 0;
    std::string Output =
        PlvTest_RunProgram({"/usr/sbin/kadmin.local", "-r", m_realm, "-q", Query}, &Status, Env(), -1, -1, true);
    // kadmin.local can exit with 0 though the query failed; its error messages have the form "...
    // while ...", so the output is searched too.
    return Status == 0 && Output.find(" while ") == std::string::npos;
}

bool PlvTestKdc::AddPrincipal(const std::string& Name, const std::string& Password)
{
    return Admin("addprinc -pw " + Password + " " + Name);
}

bool PlvTestKdc::ExportKeys(const std::string& Name, const std::string& Keytab)
{
    // Without -norandkey the export would give the principal new random keys, and its password
    // would no longer work.
    return Admin("ktadd -norandkey -k " + Keytab + " " + Name);
}

bool PlvTestKdc::Kinit(const std::string& Name, const std::string& Cache)
{
    std::string Keytab = m_dir + "/kinit.keytab";
    // ktadd adds to an existing keytab, so keys of an earlier call are removed first.
    unlink(Keytab.c_str());
    int Status = 0;
    if (ExportKeys(Name, Keytab))
        PlvTest_RunProgram({"/usr/bin/kinit", "-k", "-t", Keytab, "-c", "FILE:" + Cache, Name}, &Status, Env(), -1,
                           -1, true);
    else
        Status = 1;
    unlink(Keytab.c_str());
    return Status == 0;
}
