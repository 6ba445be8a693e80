// A Kerberos KDC of its own realm for a test: Debian's krb5kdc on a free
// loopback port, its database made with kdb5_util and its principals and
// keytabs with kadmin.local, all under a work folder. Start points this
// process's Kerberos library at the realm (KRB5_CONFIG), so the children a
// test starts afterwards use it too.
#pragma once

#include "peers.h"

#include <string>
#include <vector>

class PlvTestKdc {
public:
    static constexpr const char* Program = "/usr/sbin/krb5kdc";
    static constexpr const char* Missing = "the Kerberos KDC (krb5-kdc, krb5-admin-server, krb5-user) is missing";
    static bool Installed();
    // Whether a test has its KDC (Running): a test without one skips, and
    // in CI, which installs it, fails.
    static bool Present(bool Running);
    ~PlvTestKdc() { Stop(); }
    bool Start(const std::string& WorkDir, const std::string& Realm = "PLV.TEST");
    void Stop();
    const std::string& Realm() const { return m_realm; }
    // The client configuration ("KRB5_CONFIG" and its environment entries).
    const std::string& ConfigFile() const { return m_config; }
    std::vector<std::string> Env() const;
    // A principal with a password ("alice", "HTTP/host") in the realm.
    bool AddPrincipal(const std::string& Name, const std::string& Password);
    // The principal's current keys into a keytab (a service's, or a user's
    // for kinit).
    bool ExportKeys(const std::string& Name, const std::string& Keytab);
    // The principal's ticket-granting ticket into the cache file, by kinit
    // with the principal's keys.
    bool Kinit(const std::string& Name, const std::string& Cache);

private:
    bool Admin(const std::string& Query);

    PlvPeerProcess m_process;
    std::string m_dir;
    std::string m_realm;
    std::string m_config;
    std::string m_kdcProfile;
    int m_port = 0;
};

// The realm of a suite of tests, started in SetUpTestSuite: a KDC in a
// fresh folder under /tmp with the user "alice" (password "alice-secret")
// and the service Service, whose keys are in Keytab(). Without the KDC
// installed it stays stopped.
class PlvTestRealm {
public:
    ~PlvTestRealm() { Stop(); }
    void Start(const std::string& Service);
    void Stop();
    bool Running() const { return m_kdc != nullptr; }
    PlvTestKdc& Kdc() { return *m_kdc; }
    std::string Keytab() const { return m_dir + "/service.keytab"; }

private:
    PlvTestKdc* m_kdc = nullptr;
    std::string m_dir;
};
