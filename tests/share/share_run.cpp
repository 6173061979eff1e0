// Runs one command with a real office share set up for it, and takes the share down again:
//
//   share_run COMMAND ARGS...
//
// In a network and mount namespace of its own (so the server listens on a 127.0.0.1 that nothing else
// on the machine reaches, and every mount goes with the namespace), Samba's smbd serves one share, "reg",
// from a temporary folder, with its own configuration, state, lock, private and log folders there; no
// system service is used or touched. The share is mounted twice through the FUSE client smbnetfs, as two
// desks on two machines would mount it, and once through the kernel's SMB client where this kernel has
// one. One SMB account, with a password made for this run, reaches it; the folder it serves is the
// account's alone (mode 700).
//
// The command gets the places in its environment: SKRILON_SHARE_DESK1 and SKRILON_SHARE_DESK2 (the share
// through each FUSE mount), SKRILON_SHARE_CIFS (through the kernel's client; absent where there is none)
// and SKRILON_SHARE_SERVER (the served folder itself, as the server sees it). An argument {desk1},
// {desk2}, {cifs} or {server} is replaced by the same path.
//
// Every desk reaches the share at one path, as an office's desks do (one mapped drive, one mount point):
//
//   share_run --desk desk1|desk2|cifs COMMAND ARGS...
//
// run by the command (it has SKRILON_SHARE_OFFICE), starts COMMAND in a mount namespace of its own in
// which SKRILON_SHARE_OFFICE is that desk's mount of the share, so two desks write the same paths into the
// register and each reaches them through its own client.
//
// Exit status: the command's; 77 when the share cannot be set up here (not root, a program missing), with
// the reason on stderr.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr int skipped = 77;

[[noreturn]] void skip(const std::string& why) {
    std::cerr << "skipped: " << why << "\n";
    std::exit(skipped);
}

[[noreturn]] void fail(const std::string& why) {
    std::cerr << "share_run: " << why << "\n";
    std::exit(1);
}

std::string find_program(const std::string& name) {
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const std::string p = std::string(dir) + "/" + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

void write_file(const fs::path& p, const std::string& text,
                fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(p, mode);
}

std::string tail_of(const fs::path& p, std::size_t bytes = 3000) {
    std::ifstream in(p, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), {});
    return s.size() > bytes ? s.substr(s.size() - bytes) : s;
}

// A child with argv (never a shell), its standard output and error into `log`, `input` on its standard
// input, the extra environment `env`; it is told to end when this program dies.
pid_t start(const std::vector<std::string>& argv, const fs::path& log,
            const std::map<std::string, std::string>& env = {}, const std::string& input = {}, bool own_group = true,
            int* keep_input = nullptr) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) fail("pipe: " + std::string(std::strerror(errno)));
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        // A group of its own: smbd ends its whole process group when it stops.
        if (own_group) ::setpgid(0, 0);
        ::dup2(in[0], 0);
        if (!log.empty()) {
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
        }
        for (const auto& [k, v] : env)
            ::setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execve(args[0], args.data(), environ);
        std::fprintf(stderr, "share_run: cannot start %s: %s\n", args[0], std::strerror(errno));
        ::_exit(127);
    }
    ::close(in[0]);
    if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
    if (keep_input)
        *keep_input = in[1];
    else
        ::close(in[1]);
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

int run(const std::vector<std::string>& argv, const fs::path& log, const std::string& input = {}) {
    const int status = wait_for(start(argv, log, {}, input));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool wait_until(const std::function<bool()>& ready, int seconds) {
    const auto deadline = clock_type::now() + std::chrono::seconds(seconds);
    while (clock_type::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
}

bool port_open(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// A network namespace of our own holds only the loopback device, down: it is brought up.
void loopback_up() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq r{};
    std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
    if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &r) != 0)
        fail("reading the loopback's flags: " + std::string(std::strerror(errno)));
    r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP | IFF_RUNNING);
    if (::ioctl(s, SIOCSIFFLAGS, &r) != 0) fail("bringing the loopback up: " + std::string(std::strerror(errno)));
    ::close(s);
}

std::string random_hex(std::size_t bytes) {
    std::ifstream in("/dev/urandom", std::ios::binary);
    std::string out;
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes; ++i) {
        const auto c = static_cast<unsigned char>(in.get());
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool is_mount_point(const fs::path& p) {
    struct stat a {
    }, b{};
    return ::stat(p.c_str(), &a) == 0 && ::stat(p.parent_path().c_str(), &b) == 0 && a.st_dev != b.st_dev;
}

// The account that the server maps the SMB user to: files on the share belong to it.
constexpr const char* share_user = "nobody";
constexpr const char* smb_user = "clerk";

}  // namespace

// share_run --desk NAME COMMAND...: COMMAND sees the desk's mount at the office's path.
[[noreturn]] void run_as_desk(const std::string& name, char** command) {
    std::string upper;
    for (char c : name)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char* office = std::getenv("SKRILON_SHARE_OFFICE");
    const char* mount = std::getenv(("SKRILON_SHARE_" + upper).c_str());
    if (!office || !mount) skip("the desk " + name + " has no mount of the share here");
    if (::unshare(CLONE_NEWNS) != 0) fail("a mount namespace for the desk: " + std::string(std::strerror(errno)));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("making the desk's mounts private: " + std::string(std::strerror(errno)));
    if (::mount(mount, office, nullptr, MS_BIND, nullptr) != 0)
        fail("putting " + std::string(mount) + " at " + office + ": " + std::strerror(errno));
    ::execv(command[0], command);
    fail("starting " + std::string(command[0]) + ": " + std::strerror(errno));
}

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--desk") run_as_desk(argv[2], argv + 3);
    if (argc < 2) {
        std::cerr << "usage: share_run COMMAND ARGS...\n";
        return 2;
    }
    if (::geteuid() != 0)
        skip(
            "the office share needs root (a network namespace of its own, a Samba server, FUSE mounts): run "
            "these tests as root, or through sudo");
    const std::string smbd = find_program("smbd"), smbpasswd = find_program("smbpasswd"),
                      smbnetfs = find_program("smbnetfs"), mount_cifs = find_program("mount.cifs");
    if (smbd.empty() || smbpasswd.empty()) skip("Samba's smbd and smbpasswd are missing (package samba)");
    if (smbnetfs.empty()) skip("smbnetfs is missing (package smbnetfs)");
    if (::access("/dev/fuse", R_OK | W_OK) != 0) skip("/dev/fuse cannot be opened, so nothing can mount through FUSE");

    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        skip("a network and mount namespace cannot be made here: " + std::string(std::strerror(errno)));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        // In a chroot, / is no mount point, and the mount that holds it cannot be named from inside: the
        // share's mounts could reach the namespace outside, so they are not made.
        if (errno == EINVAL)
            skip(
                "the office share needs / to be a mount point, so that its mounts stay private, and here it is "
                "not (a chroot?): run these tests outside it");
        fail("making the mounts private: " + std::string(std::strerror(errno)));
    }
    loopback_up();

    char tmpl[] = "/tmp/skrilon-share-XXXXXX";
    if (!::mkdtemp(tmpl)) fail("making the temporary folder: " + std::string(std::strerror(errno)));
    const fs::path t = tmpl;
    // The server reaches the share as the account it maps the SMB user to: that account may pass through
    // this folder, and reads nothing else in it.
    fs::permissions(t, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const char* d : {"state", "lock", "private", "cache", "pid", "ncalrpc", "log", "share", "desk1", "desk2",
                          "cifs", "home1", "home2", "office"}) {
        fs::create_directory(t / d);
        fs::permissions(t / d, fs::perms::owner_all);
    }
    const fs::path share = t / "share";
    const passwd* owner = ::getpwnam(share_user);
    if (!owner) skip(std::string("there is no account ") + share_user + " to own the share");
    if (::chown(share.c_str(), owner->pw_uid, owner->pw_gid) != 0)
        fail("giving the share to " + std::string(share_user));
    fs::permissions(share, fs::perms::owner_all);
    const std::string password = random_hex(16);
    write_file(t / "users.map", std::string(share_user) + " = " + smb_user + "\n");
    const std::string ts = t.string();
    write_file(t / "smb.conf",
               "[global]\n"
               "  interfaces = 127.0.0.1\n"
               "  bind interfaces only = yes\n"
               "  smb ports = 445\n"
               "  disable netbios = yes\n"
               "  server role = standalone server\n"
               "  server min protocol = SMB2_10\n"
               "  state directory = " +
                   ts +
                   "/state\n"
                   "  lock directory = " +
                   ts +
                   "/lock\n"
                   "  private dir = " +
                   ts +
                   "/private\n"
                   "  binddns dir = " +
                   ts +
                   "/private\n"
                   "  cache directory = " +
                   ts +
                   "/cache\n"
                   "  pid directory = " +
                   ts +
                   "/pid\n"
                   "  ncalrpc dir = " +
                   ts +
                   "/ncalrpc\n"
                   "  log file = " +
                   ts +
                   "/log/smbd.log\n"
                   "  passdb backend = tdbsam:" +
                   ts +
                   "/private/passdb.tdb\n"
                   "  username map = " +
                   ts +
                   "/users.map\n"
                   "  map to guest = never\n"
                   "  load printers = no\n"
                   "  printcap name = /dev/null\n"
                   "  disable spoolss = yes\n"
                   "  unix charset = UTF-8\n"
                   "[reg]\n"
                   "  path = " +
                   ts +
                   "/share\n"
                   "  read only = no\n"
                   "  valid users = " +
                   share_user + "\n");
    if (run({smbpasswd, "-c", ts + "/smb.conf", "-s", "-a", share_user}, t / "log/smbpasswd.log",
            password + "\n" + password + "\n") != 0)
        fail("smbpasswd refused the account:\n" + tail_of(t / "log/smbpasswd.log"));

    std::vector<pid_t> servers;
    // smbd in the foreground ends when its standard input closes: it is kept open until the end, so the
    // server goes with this program however it ends.
    int server_input = -1;
    const pid_t server = start({smbd, "--foreground", "--no-process-group", "--debug-stdout", "-s", ts + "/smb.conf"},
                               t / "log/smbd.out", {}, {}, true, &server_input);
    servers.push_back(server);
    if (!wait_until([] { return port_open(445); }, 30))
        fail("smbd did not listen on 127.0.0.1:445:\n" + tail_of(t / "log/smbd.out"));

    // Each desk is smbnetfs with a home and configuration of its own, as on its own machine.
    std::map<std::string, std::string> places;
    for (int d = 1; d <= 2; ++d) {
        const fs::path home = t / ("home" + std::to_string(d)), mnt = t / ("desk" + std::to_string(d));
        fs::create_directory(home / ".smb");
        write_file(home / ".smb/smbnetfs.conf",
                   "smb_query_browsers \"false\"\n"
                   "use_libsecret \"false\"\n"
                   "local_charset \"UTF-8\"\n"
                   "samba_charset \"UTF-8\"\n"
                   "stat_workaround_enable_default_entries \"false\"\n"
                   "auth \"127.0.0.1\" \"" +
                       std::string(smb_user) + "\" \"" + password + "\"\n");
        servers.push_back(start({smbnetfs, mnt.string(), "-f", "-o",
                                 "config=" + (home / ".smb/smbnetfs.conf").string() +
                                     ",log_file=" + (t / ("log/smbnetfs" + std::to_string(d) + ".log")).string()},
                                t / ("log/smbnetfs" + std::to_string(d) + ".out"), {{"HOME", home.string()}}));
        const fs::path reg = mnt / "127.0.0.1/reg";
        if (!wait_until([&] { return is_mount_point(mnt) && fs::is_directory(reg); }, 30))
            fail("the share did not show through smbnetfs at " + reg.string() + ":\n" +
                 tail_of(t / ("log/smbnetfs" + std::to_string(d) + ".out")));
        places["desk" + std::to_string(d)] = reg.string();
    }
    // The kernel's client, where this kernel has one; the credentials in a file only root may read.
    write_file(t / "cifs.cred", "username=" + std::string(smb_user) + "\npassword=" + password + "\n");
    if (!mount_cifs.empty() &&
        run({mount_cifs, "//127.0.0.1/reg", (t / "cifs").string(), "-o",
             "credentials=" + (t / "cifs.cred").string() + ",vers=3.0,uid=0,gid=0,file_mode=0600,dir_mode=0700"},
            t / "log/cifs.log") == 0) {
        places["cifs"] = (t / "cifs").string();
    } else {
        std::string said = tail_of(t / "log/cifs.log", 300);
        said = said.substr(0, said.find('\n'));
        std::cerr << "share_run: the kernel's SMB client is not available here, so its desk is left out ("
                  << (mount_cifs.empty() ? "no mount.cifs" : said) << ")\n";
    }
    places["server"] = share.string();
    places["office"] = (t / "office").string();

    std::vector<std::string> command;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        for (const auto& [name, value] : places) {
            const std::string token = "{" + name + "}";
            for (std::size_t at; (at = a.find(token)) != std::string::npos;)
                a.replace(at, token.size(), value);
        }
        command.push_back(a);
    }
    if (command[0].find('/') == std::string::npos) {
        const std::string found = find_program(command[0]);
        if (!found.empty()) command[0] = found;
    }
    std::map<std::string, std::string> env;
    for (const auto& [name, value] : places) {
        std::string upper;
        for (char c : name)
            upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        env["SKRILON_SHARE_" + upper] = value;
    }
    const int status = wait_for(start(command, {}, env, {}, false));
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);

    // Down again: the mounts first, then the clients and the server.
    ::umount2((t / "cifs").c_str(), MNT_DETACH);
    for (const char* d : {"desk1", "desk2"})
        ::umount2((t / d).c_str(), MNT_DETACH);
    for (auto it = servers.rbegin(); it != servers.rend(); ++it)
        ::kill(*it, SIGTERM);
    for (pid_t pid : servers)
        wait_for(pid);
    if (code != 0) {
        std::cerr << "share_run: the command ended with status " << code << "; the server's log:\n"
                  << tail_of(t / "log/smbd.log", 2000);
    }
    std::error_code ignored;
    bool mounted = false;
    for (const char* d : {"desk1", "desk2", "cifs"})
        mounted = mounted || is_mount_point(t / d);
    if (!mounted) fs::remove_all(t, ignored);
    return code;
}
