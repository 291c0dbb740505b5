// SPDX-License-Identifier: GPL-3.0-or-later
// watch --mqtt: its options checked, its files read, and the MQTT client of
// ctl/site/mqtt.h as one of the watch's publishers, its faults as hv5ctl's
// (EUsage, EFileError, ExitPort).
#include "ctl/mqtt.h"

#include "ctl/commands.h"
#include "platform/systemca.h"

#include <mosquitto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ios>
#include <utility>

namespace Ctl {

namespace {

// Turns the text options of watch --mqtt into a running Site::TMqttClient that the watch drives as
// a TPublisher. CheckMqttOptions judges the option texts without opening a file, so it can also
// run while the command line is parsed. StartMqtt repeats that check, then reads the password,
// settles where the CA certificates come from and starts the client, in that order. Faults of the
// client arrive as EMqttClient, at the start or later from Report, and go through Rethrow.
constexpr int FirstAnswerWaitMs = 3000;

// A file named by an option, as a regular file that can be read; throws
// EFileError naming the file and the fault.
void CheckReadableFile(const std::string& what, const std::string& path) {
    // stat follows symbolic links, so a link to a regular file passes.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        throw EFileError{"cannot read " + what + " " + path + ": " + std::strerror(errno)};
    if (S_ISDIR(info.st_mode))
        throw EFileError{"cannot read " + what + " " + path + ": it is a directory"};
    // A FIFO or a device could block, or have no end, when read whole.
    if (!S_ISREG(info.st_mode))
        throw EFileError{"cannot read " + what + " " + path + ": it is not a regular file"};
    if (access(path.c_str(), R_OK) != 0)
        throw EFileError{"cannot read " + what + " " + path + ": " + std::strerror(errno)};
}

// Line ends are cut off, so the newline an editor adds does not become part of the password:
// "abc\r\n" gives "abc". An empty file gives an empty password, not a fault.
std::string FirstLine(const std::string& path) {
    CheckReadableFile("the password file", path);
    std::string text;
    // The check above does not cover a read that fails later, so the stream's failure is turned
    // into EFileError here.
    try {
        text = ReadWholeFile(path);
    } catch (const std::ios_base::failure& error) {
        throw EFileError{"cannot read the password file " + path + ": " + error.what()};
    }
    // Without a line end this is npos, and substr then takes the whole text.
    const std::size_t end = text.find_first_of("\r\n");
    return text.substr(0, end);
}

// The client's faults as hv5ctl's.
[[noreturn]] void Rethrow(const Site::EMqttClient& error) {
    // A certificate fault lies in a file; the other kinds are reported as usage errors with the
    // watch's usage line.
    if (error.Kind == Site::EMqttClient::TKind::Certificates)
        throw EFileError{error.what()};
    throw EUsage{error.what(), WatchUsage};
}

// Owns the client and hands it the watch's events one to one. The client ends with this object.
class TMqttWatchPublisher : public TPublisher {
public:
    explicit TMqttWatchPublisher(std::unique_ptr<Site::TMqttClient> client)
        : Client(std::move(client)) {}

    void State(const TPublishedState& state) override { Client->State(state); }
    void Reading(const TPublishedReading& reading) override { Client->Reading(reading); }
    // The client takes the rules by bus address alone, so the first argument is dropped.
    void AlarmRules(const std::string&, int address,
                    const std::vector<std::string>& rules) override {
        Client->AlarmRules(address, rules);
    }
    void Alarm(const TPublishedAlarm& alarm) override { Client->Alarm(alarm); }
    void Program(const TPublishedProgram& program) override { Client->Program(program); }
    // A false from the client ends the watch with ExitPort, and nullopt lets it go on. A thrown
    // client fault leaves as EUsage or EFileError.
    std::optional<int> Report(std::ostream& err) override {
        try {
            if (!Client->Report(err))
                return ExitPort;
        } catch (const Site::EMqttClient& error) {
            Rethrow(error);
        }
        return std::nullopt;
    }
    void Finish(std::ostream& err, int waitMs) override { Client->Finish(err, waitMs); }

private:
    std::unique_ptr<Site::TMqttClient> Client;
};

} // namespace

TMqttUrl ParseMqttUrl(const std::string& url) {
    // Returns the exception instead of throwing it, so that each refusal below is a visible throw.
    const auto bad = [&url](const std::string& why) {
        return EUsage{"--mqtt wants mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not '" + url +
                          "': " + why,
                      WatchUsage};
    };
    TMqttUrl parsed;
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        parsed.Tls = true;
        rest = url.substr(8);
    } else {
        throw bad("the scheme is mqtt or mqtts");
    }
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    // Comes before the port is split off: user:word@host would otherwise be refused for its port,
    // with no hint at the right options.
    if (rest.find('@') != std::string::npos)
        throw bad("the user goes in --mqtt-user and the password in --mqtt-password-file");
    if (rest.find('/') != std::string::npos || rest.find('?') != std::string::npos)
        throw bad("no path");
    std::string port;
    // Brackets keep an IPv6 address's colons apart from the port's: [::1]:1884 gives the host ::1,
    // leaves :1884, and the port is 1884.
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos)
            throw bad("an unclosed [");
        parsed.Host = rest.substr(1, close - 1);
        rest.erase(0, close + 1);
        if (!rest.empty() && rest.front() != ':')
            throw bad("text after ]");
        port = rest.empty() ? "" : rest.substr(1);
    } else {
        // The first colon splits, so an IPv6 address without brackets fails: ::1 has no host, and
        // fe80::1 has the port text ":1".
        const std::size_t colon = rest.find(':');
        parsed.Host = rest.substr(0, colon);
        port = colon == std::string::npos ? "" : rest.substr(colon + 1);
        if (colon != std::string::npos && port.empty())
            throw bad("no port after ':'");
    }
    if (parsed.Host.empty())
        throw bad("no host");
    // The usual MQTT ports, with and without TLS; a port in the URL overwrites them.
    parsed.Port = parsed.Tls ? 8883 : 1883;
    if (!port.empty()) {
        // from_chars leaves Port at its default when the number overflows, so the range test alone
        // would let 99999999999 pass. The pointer test refuses a tail, as in 18x3.
        const auto result = std::from_chars(port.data(), port.data() + port.size(), parsed.Port);
        if (result.ec != std::errc{} || result.ptr != port.data() + port.size() ||
            parsed.Port < 1 || parsed.Port > 65535)
            throw bad("the port is a number from 1 to 65535");
    }
    return parsed;
}

namespace {

void CheckMqttPrefix(const std::string& prefix) {
    if (prefix.empty())
        return; // hv5/<host name>
    // Shows control characters as hex, a tab as \x09, so that the message stays on one line and
    // cannot steer the terminal.
    const auto bad = [&prefix](const std::string& why) {
        std::string shown;
        for (const char c : prefix) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7f) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
                shown += escaped;
            } else {
                shown += c;
            }
        }
        return EUsage{"--mqtt-prefix '" + shown + "' cannot be used: " + why, WatchUsage};
    };
    for (const char c : prefix) {
        // As a signed char, a UTF-8 byte from 0x80 up would be negative and count as a control
        // character.
        const auto u = static_cast<unsigned char>(c);
        if (c == '+' || c == '#')
            throw bad("'+' and '#' are wildcards, which a topic to publish to cannot hold");
        if (u < 0x20 || u == 0x7f)
            throw bad("no control characters (a tab included)");
    }
    if (prefix.front() == '$')
        throw bad("topics that begin with '$' are the broker's");
    if (mosquitto_validate_utf8(prefix.c_str(), static_cast<int>(prefix.size())) !=
        MOSQ_ERR_SUCCESS)
        throw bad("it is not valid UTF-8");
    // libmosquitto's own check, on the longest topic built from it.
    const std::string topic = prefix + "/255/availability";
    if (mosquitto_pub_topic_check(topic.c_str()) != MOSQ_ERR_SUCCESS)
        throw bad("libmosquitto refuses it as a topic");
}

} // namespace

// The URL comes first because its scheme decides whether --mqtt-ca makes sense. A user without a
// password file is accepted, a password file without a user is not.
void CheckMqttOptions(const TMqttOptions& options) {
    const TMqttUrl url = ParseMqttUrl(options.Url);
    if (options.Queue < 1)
        throw EUsage{"--mqtt-queue wants a number of messages, 1 or more", WatchUsage};
    if (!options.PasswordFile.empty() && options.User.empty())
        throw EUsage{"--mqtt-password-file needs --mqtt-user", WatchUsage};
    if (!options.Ca.empty() && !url.Tls)
        throw EUsage{"--mqtt-ca is for mqtts:// brokers", WatchUsage};
    CheckMqttPrefix(options.Prefix);
}

std::unique_ptr<TPublisher> StartMqtt(const TMqttOptions& options,
                                      const std::vector<int>& addresses,
                                      const TMqttTiming& timing) {
    CheckMqttOptions(options);
    const TMqttUrl url = ParseMqttUrl(options.Url);
    Site::TMqttClientOptions client;
    client.Url = options.Url;
    client.Tls = url.Tls;
    client.Host = url.Host;
    client.Port = url.Port;
    client.User = options.User;
    if (!options.PasswordFile.empty())
        client.Password = FirstLine(options.PasswordFile);
    client.Ca = options.Ca;
    // Checked here so that a missing file is named in an EFileError before a connection is tried.
    if (!options.Ca.empty())
        CheckReadableFile("the CA certificates", options.Ca);
    // Without --mqtt-ca the system's own certificates are used. If no folder is found the start is
    // refused, so mqtts does not begin without a source of CA certificates.
    if (url.Tls && options.Ca.empty()) {
        client.CaFolder = Platform::SystemCaFolder();
        if (client.CaFolder.empty())
            throw EUsage{"mqtts:// needs --mqtt-ca FILE here: hv5ctl cannot read this system's own "
                         "CA certificates",
                         WatchUsage};
    }
    client.Prefix = options.Prefix;
    client.Queue = options.Queue;
    client.HaDiscovery = options.HaDiscovery;
    client.CredentialsAdvice = " (check --mqtt-user and the password in --mqtt-password-file)";
    client.Timing = timing;
    try {
        return std::make_unique<TMqttWatchPublisher>(
            Site::StartMqttClient(client, addresses, FirstAnswerWaitMs));
    } catch (const Site::EMqttClient& error) {
        Rethrow(error);
    }
}

} // namespace Ctl
