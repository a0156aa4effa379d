// Kermit: stop-and-wait packets (S, F, A, D, Z, B answered with Y or N, E to give up), the
// 6-bit checksum or the 16-bit CRC when both sides offer it, control-prefix quoting, the
// 8th-bit prefix when the peer asks for it, repeat counts, and long packets when the peer
// offers them. File names come from the sender.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "serial/serial.h"
#include "transfer/protocols.h"

namespace ostrel {

namespace {

constexpr uint8_t mark = 0x01;
constexpr uint64_t second_us = 1'000'000;
constexpr uint64_t answer_wait_us = 5 * second_us; // for a packet, before asking again
constexpr uint64_t byte_wait_us = 2 * second_us;   // between the bytes of a packet
constexpr int tries = 10;
constexpr int first_packet_tries = 12; // a receiver waits this many answer waits for the S
constexpr size_t our_long_max = 4096;  // the longest packet we take
constexpr size_t short_max = 94;
constexpr uint8_t capas_long = 2, capas_more = 1;
constexpr uint8_t our_qctl = '#';

uint8_t tochar(unsigned value) {
    return uint8_t(value + 32);
}
unsigned unchar(uint8_t c) {
    return unsigned(uint8_t(c - 32)) & 0x7F;
}
bool prefix_char(uint8_t c) {
    return (c >= 33 && c <= 62) || (c >= 96 && c <= 126);
}

// The block check of the bytes from LEN to the end of the data, as check-type characters.
std::string block_check(const uint8_t* data, size_t size, int type) {
    std::string out;
    if (type == 3) {
        unsigned crc = 0;
        for (size_t i = 0; i < size; ++i) {
            unsigned c = data[i];
            unsigned q = (crc ^ c) & 0x0F;
            crc = (crc >> 4) ^ (q * 0x1081);
            q = (crc ^ (c >> 4)) & 0x0F;
            crc = (crc >> 4) ^ (q * 0x1081);
        }
        out += char(tochar((crc >> 12) & 0x0F));
        out += char(tochar((crc >> 6) & 0x3F));
        out += char(tochar(crc & 0x3F));
        return out;
    }
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum += data[i];
    if (type == 2) {
        out += char(tochar((sum >> 6) & 0x3F));
        out += char(tochar(sum & 0x3F));
    } else {
        out += char(tochar((sum + ((sum & 0xC0) >> 6)) & 0x3F));
    }
    return out;
}

struct Packet {
    uint8_t type = 0;
    int seq = 0;
    std::string data;
};

// What both sides agreed in the S packet and its answer.
struct Link {
    Session& session;
    int check = 1;      // block check type in use
    uint8_t qctl = '#'; // the peer's control prefix (ours is always '#')
    uint8_t qbin = 0;   // 8th-bit prefix, 0 when not used
    uint8_t rept = 0;   // repeat prefix, 0 when not used
    uint8_t eol = '\r'; // what the peer wants after each packet
    int npad = 0;
    uint8_t padc = 0;
    size_t peer_max = 80; // the longest packet the peer takes
    bool long_packets = false;
    std::string last_sent; // the last packet, for sending again
};

enum class Read { packet, bad, timeout, stopped };

// Reads one packet: skips bytes up to the mark, checks the lengths and the block check.
Read read_packet(Link& link, Packet& packet, uint64_t timeout_us) {
    // Keys are read here, between packets, also while answers come at once.
    if (session_stopped(link.session)) return Read::stopped;
    uint64_t until = pc::now_us() + timeout_us;
    int byte;
    do {
        uint64_t now = pc::now_us();
        if (now >= until) return Read::timeout;
        byte = line_read(link.session, until - now);
        if (byte == line_timeout) return Read::timeout;
        if (byte < 0) return Read::stopped;
    } while (byte != mark);
    std::vector<uint8_t> raw;
    auto next = [&](uint8_t& out) -> Read {
        int b = line_read(link.session, byte_wait_us);
        if (b == line_timeout) return Read::bad;
        if (b < 0) return Read::stopped;
        if (b == mark) return Read::bad; // a new packet began: this one is cut short
        out = uint8_t(b);
        raw.push_back(out);
        return Read::packet;
    };
    uint8_t len_char, seq_char, type_char;
    for (uint8_t* p : {&len_char, &seq_char, &type_char})
        if (Read r = next(*p); r != Read::packet) return r;
    size_t rest; // data and check
    unsigned len = unchar(len_char);
    if (len == 0) {
        uint8_t x1, x2, hcheck;
        for (uint8_t* p : {&x1, &x2, &hcheck})
            if (Read r = next(*p); r != Read::packet) return r;
        if (block_check(raw.data(), 5, 1)[0] != char(hcheck)) return Read::bad;
        rest = unchar(x1) * 95 + unchar(x2);
        if (rest > our_long_max + 16) return Read::bad;
    } else {
        if (len < 3) return Read::bad;
        rest = len - 2;
    }
    size_t header = raw.size();
    for (size_t i = 0; i < rest; ++i) {
        uint8_t c;
        if (Read r = next(c); r != Read::packet) return r;
    }
    // The S packet and its answer are checked with type 1, before the type is agreed; a NAK
    // or an error may come with type 1 after it too (neither carries data).
    uint8_t type = type_char;
    auto matches = [&](int check) {
        size_t n = check == 1 ? 1 : size_t(check);
        if (rest < n) return false;
        size_t body = raw.size() - n;
        return block_check(raw.data(), body, check) ==
               std::string(raw.begin() + long(body), raw.end());
    };
    int used = link.check;
    if (!matches(used)) {
        bool lenient = type == 'S' || type == 'N' || type == 'E' || link.check == 1;
        if (!lenient || !matches(1)) return Read::bad;
        used = 1;
    }
    size_t n = used == 1 ? 1 : size_t(used);
    packet.type = type;
    packet.seq = int(unchar(seq_char)) & 63;
    packet.data.assign(raw.begin() + long(header), raw.end() - long(n));
    return Read::packet;
}

void send_packet(Link& link, uint8_t type, int seq, std::string_view data, int check) {
    size_t check_len = check == 1 ? 1 : size_t(check);
    std::string body;
    size_t len = 2 + data.size() + check_len;
    if (len > short_max) {
        body += char(tochar(0));
        body += char(tochar(unsigned(seq) & 63));
        body += char(type);
        size_t x = data.size() + check_len;
        body += char(tochar(unsigned(x / 95)));
        body += char(tochar(unsigned(x % 95)));
        body += block_check(reinterpret_cast<const uint8_t*>(body.data()), 5, 1);
    } else {
        body += char(tochar(unsigned(len)));
        body += char(tochar(unsigned(seq) & 63));
        body += char(type);
    }
    body += data;
    body += block_check(reinterpret_cast<const uint8_t*>(body.data()), body.size(), check);
    std::string out(size_t(link.npad), char(link.padc));
    out += char(mark);
    out += body;
    out += char(link.eol);
    link.last_sent = out;
    line_write(out);
}

void send_packet(Link& link, uint8_t type, int seq, std::string_view data) {
    send_packet(link, type, seq, data, link.check);
}

// Tells the peer why we stop (an E packet), unless the carrier is gone.
bool give_up(Link& link, int seq, std::string_view why) {
    if (com_carrier_detect()) send_packet(link, 'E', seq, why);
    return false;
}

// ---- Encoding ----

// One byte as it goes in a packet: prefixes, then the character.
std::string encode_byte(const Link& link, uint8_t c) {
    std::string out;
    uint8_t low = c & 0x7F;
    if (link.qbin && (c & 0x80)) {
        out += char(link.qbin);
        c = low;
    }
    if (low < 32 || low == 127) {
        out += char(our_qctl);
        c ^= 64;
    } else if (low == our_qctl || (link.qbin && low == link.qbin) ||
               (link.rept && low == link.rept)) {
        out += char(our_qctl);
    }
    out += char(c);
    return out;
}

// Fills a packet's data field from bytes, at most room characters; returns the bytes used.
size_t encode(const Link& link, const uint8_t* bytes, size_t size, size_t room, std::string& out) {
    size_t used = 0;
    while (used < size) {
        size_t run = 1;
        if (link.rept)
            while (used + run < size && run < 94 && bytes[used + run] == bytes[used])
                ++run;
        std::string unit = encode_byte(link, bytes[used]);
        std::string piece;
        if (run >= 3 || (run == 2 && unit.size() > 1)) {
            piece += char(link.rept);
            piece += char(tochar(unsigned(run)));
            piece += unit;
        } else {
            piece = unit;
            run = 1;
        }
        if (out.size() + piece.size() > room) break;
        out += piece;
        used += run;
    }
    return used;
}

// A packet's data field as bytes; false when it is not well formed.
bool decode(const Link& link, std::string_view in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size();) {
        size_t count = 1;
        auto take = [&]() { return uint8_t(in[i++]); };
        uint8_t c = take();
        if (link.rept && c == link.rept) {
            if (i + 1 > in.size()) return false;
            count = unchar(take());
            if (i >= in.size()) return false;
            c = take();
        }
        uint8_t high = 0;
        if (link.qbin && c == link.qbin) {
            if (i >= in.size()) return false;
            high = 0x80;
            c = take();
        }
        if (c == link.qctl) {
            if (i >= in.size()) return false;
            c = take();
            uint8_t low = c & 0x7F;
            if (low >= 63 && low <= 95) c ^= 64;
        }
        out.append(count, char(c | high));
    }
    return true;
}

// ---- The S packet and its answer ----

std::string our_parameters(uint8_t qbin, uint8_t check, uint8_t rept, bool offer_long) {
    std::string p;
    p += char(tochar(short_max));
    p += char(tochar(10)); // our time-out in seconds
    p += char(tochar(0));  // no padding
    p += char(0 ^ 64);
    p += char(tochar('\r'));
    p += char(our_qctl);
    p += char(qbin);
    p += char(check);
    p += char(rept ? rept : ' ');
    p += char(tochar(offer_long ? capas_long : 0));
    p += char(tochar(1)); // window of one
    p += char(tochar(unsigned(our_long_max / 95)));
    p += char(tochar(unsigned(our_long_max % 95)));
    return p;
}

struct Parameters {
    size_t maxl = 80;
    uint8_t eol = '\r', qctl = '#', qbin = 'N', check = '1', rept = ' ';
    int npad = 0;
    uint8_t padc = 0;
    bool long_packets = false;
    size_t maxlx = 500;
};

Parameters parse_parameters(std::string_view d) {
    Parameters p;
    auto at = [&](size_t i) -> int { return i < d.size() ? uint8_t(d[i]) : -1; };
    if (at(0) > 32) p.maxl = std::min<size_t>(unchar(uint8_t(at(0))), short_max);
    if (p.maxl < 10) p.maxl = 80;
    if (at(2) >= 32) p.npad = int(unchar(uint8_t(at(2))));
    if (at(3) >= 0) p.padc = uint8_t(at(3)) ^ 64;
    if (at(4) > 32) p.eol = uint8_t(unchar(uint8_t(at(4))));
    if (at(5) > 0 && prefix_char(uint8_t(at(5)))) p.qctl = uint8_t(at(5));
    if (at(6) > 0) p.qbin = uint8_t(at(6));
    if (at(7) > 0) p.check = uint8_t(at(7));
    if (at(8) > 0) p.rept = uint8_t(at(8));
    size_t i = 9;
    unsigned capas = 0;
    bool first = true;
    while (at(i) >= 32) {
        unsigned c = unchar(uint8_t(at(i)));
        if (first) capas = c;
        first = false;
        ++i;
        if (!(c & capas_more)) break;
    }
    if (capas & capas_long) {
        // WINDO, then MAXLX1 and MAXLX2 (500 when they are missing).
        if (at(i + 1) >= 32 && at(i + 2) >= 32)
            p.maxlx = unchar(uint8_t(at(i + 1))) * 95 + unchar(uint8_t(at(i + 2)));
        p.long_packets = p.maxlx > short_max;
    }
    return p;
}

// The link both sides agreed: theirs the peer's parameters, ours what we offered.
void agree(Link& link, const Parameters& theirs, uint8_t our_qbin, uint8_t our_rept) {
    link.eol = theirs.eol;
    link.npad = theirs.npad;
    link.padc = theirs.padc;
    link.qctl = theirs.qctl; // each side prefixes with the one it named
    link.peer_max = theirs.maxl;
    link.long_packets = theirs.long_packets;
    if (theirs.long_packets) link.peer_max = std::min(theirs.maxlx, our_long_max);
    bool theirs_is_char = prefix_char(theirs.qbin);
    if (theirs_is_char && (our_qbin == 'Y' || our_qbin == theirs.qbin))
        link.qbin = theirs.qbin;
    else if (theirs.qbin == 'Y' && prefix_char(our_qbin))
        link.qbin = our_qbin;
    else
        link.qbin = 0;
    link.rept = prefix_char(theirs.rept) && theirs.rept == our_rept ? our_rept : 0;
}

int check_type(uint8_t c) {
    return c == '2' ? 2 : c == '3' ? 3 : 1;
}

// ---- Sending ----

struct Sender {
    Link link;
    int seq = 0;
    int retries = 0; // packets sent again, over the transfer
};

// Data packets start at this many characters and double after a run of clean packets up to
// what the receiver takes; each packet sent again halves the size of the packets after it (a
// packet once sent keeps its contents: the receiver may have taken it already).
constexpr size_t first_room = 512, least_room = 80;
constexpr int clean_run = 8;
// A data packet is sent this many times before the transfer gives up: more than the other
// packets, as a long one meets more noise.
constexpr int data_tries = 20;

// Sends a packet and waits for its ACK (a NAK of the next packet counts as one), sending it
// again on a NAK or silence, up to attempts times in all. The answer's data go to answer.
bool exchange(Sender& s, uint8_t type, std::string_view data, std::string* answer = nullptr,
              int attempts = tries) {
    send_packet(s.link, type, s.seq, data);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) {
            ++s.link.session.errors;
            ++s.retries;
            show_progress(s.link.session);
            line_write(s.link.last_sent);
        }
        for (;;) {
            Packet p;
            Read r = read_packet(s.link, p, answer_wait_us);
            if (r == Read::stopped) {
                if (s.link.session.cancelled) give_up(s.link, s.seq, "Cancelled");
                return false;
            }
            if (r != Read::packet) break;
            if (p.type == 'E') return false;
            if (p.type == 'Y' && p.seq == s.seq) {
                if (answer) *answer = p.data;
                s.seq = (s.seq + 1) & 63;
                return true;
            }
            if (p.type == 'N' && p.seq == ((s.seq + 1) & 63) && type != 'S') {
                if (answer) answer->clear();
                s.seq = (s.seq + 1) & 63;
                return true;
            }
            if (p.type == 'N') break; // send it again now
            // An old ACK or something else: keep waiting for the answer.
        }
    }
    return give_up(s.link, s.seq, "Too many retries");
}

std::string encoded_name(const Link& link, const std::string& name) {
    std::string out;
    encode(link, reinterpret_cast<const uint8_t*>(name.data()), name.size(), 4 * name.size() + 4,
           out);
    return out;
}

bool send_file(Sender& s, const std::string& path) {
    Session& session = s.link.session;
    pc::RecordFile file;
    struct stat st {};
    if (pc::file_open(file, path, 1, pc::FileMode::read_only) != 0 || ::fstat(file.fd, &st) != 0) {
        if (file.fd >= 0) pc::file_close(file);
        return give_up(s.link, s.seq, "Cannot open the file");
    }
    uint64_t size = uint64_t(st.st_size);
    std::string name = base_name(path);
    progress_begin(session, name, size);
    std::string answer;
    bool ok = exchange(s, 'F', encoded_name(s.link, name));
    size_t check_len = s.link.check == 1 ? 1 : size_t(s.link.check);
    size_t room = s.link.long_packets ? s.link.peer_max - 9 : s.link.peer_max - 2 - check_len;
    std::vector<uint8_t> buffer(room);
    size_t limit = std::min(room, first_room);
    int clean = 0;
    uint64_t sent = 0;
    while (ok && sent < size) {
        size_t want = size_t(std::min<uint64_t>(size - sent, limit));
        size_t got = 0;
        if (pc::file_seek(file, long(sent)) != 0 ||
            pc::file_read_some(file, buffer.data(), want, &got) != 0 || got != want) {
            ok = give_up(s.link, s.seq, "Read error");
            break;
        }
        std::string data;
        size_t used = encode(s.link, buffer.data(), got, limit, data);
        int retries = s.retries;
        ok = exchange(s, 'D', data, &answer, data_tries);
        if (s.retries != retries) {
            limit = std::max(least_room, limit / 2);
            clean = 0;
        } else if (++clean >= clean_run && limit < room) {
            limit = std::min(room, limit * 2);
            clean = 0;
        }
        // The receiver asks to stop the file (X) or the batch (Z).
        if (ok && !answer.empty() && (answer[0] == 'X' || answer[0] == 'Z')) {
            exchange(s, 'Z', "D");
            ok = give_up(s.link, s.seq, "Stopped by the receiver");
        }
        sent += used;
        session.bytes_done = sent;
        show_progress(session);
    }
    pc::file_close(file);
    if (ok) ok = exchange(s, 'Z', "");
    show_progress(session, true);
    session_file_ends(session, ok);
    return ok;
}

// ---- Receiving ----

struct Receiver {
    Link link;
    int expected = 0;
    std::string last_ack; // sent again when the sender repeats its last packet
    ReceivedFile file;
    bool in_file = false;
};

void ack(Receiver& r, std::string_view data = {}, int check = 0) {
    send_packet(r.link, 'Y', r.expected, data, check ? check : r.link.check);
    r.last_ack = r.link.last_sent;
    r.expected = (r.expected + 1) & 63;
}

bool fail_receive(Receiver& r, std::string_view why, bool tell) {
    if (r.in_file) {
        received_file_abandon(r.file);
        session_file_ends(r.link.session, false);
        r.in_file = false;
    }
    if (tell || r.link.session.cancelled) give_up(r.link, r.expected, why);
    return false;
}

// The size in an A packet: the exact size ('1') or the size in K ('!').
uint64_t attribute_size(const std::string& data) {
    uint64_t size = 0;
    for (size_t i = 0; i + 1 < data.size();) {
        char tag = data[i];
        size_t n = unchar(uint8_t(data[i + 1]));
        std::string value = data.substr(i + 2, n);
        if (tag == '1' || (tag == '!' && size == 0)) {
            uint64_t v = 0;
            for (char c : value)
                if (c >= '0' && c <= '9') v = v * 10 + uint64_t(c - '0');
            size = tag == '1' ? v : v * 1024;
        }
        i += 2 + n;
    }
    return size;
}

} // namespace

bool kermit_send(Session& session) {
    Sender s{Link{session}};
    show_mode_text("Kermit");
    line_purge(session, 200'000);
    std::string answer;
    if (!exchange(s, 'S', our_parameters('Y', '3', '~', true), &answer)) return false;
    Parameters theirs = parse_parameters(answer);
    agree(s.link, theirs, 'Y', '~');
    s.link.check = check_type(theirs.check);
    for (const std::string& path : session.files)
        if (!send_file(s, path)) return false;
    // Every file is complete: a receiver that ends without answering the B does not make the
    // transfer fail.
    exchange(s, 'B', "");
    return !session.cancelled;
}

bool kermit_receive(Session& session) {
    Receiver r{Link{session}};
    show_mode_text("Kermit");
    int failures = 0;
    bool started = false;
    bool received_any = false;
    for (;;) {
        Packet p;
        Read got = read_packet(r.link, p, answer_wait_us);
        if (got == Read::stopped) return fail_receive(r, "Cancelled", false);
        // Before the S nothing else counts; after it, an S in the place of the next packet is
        // noise that passed the 6-bit check: asked for again.
        bool usable = got == Read::packet &&
                      (started ? !(p.type == 'S' && p.seq == r.expected) : p.type == 'S');
        if (!usable) {
            int limit = started ? tries : first_packet_tries;
            if (++failures > limit) return fail_receive(r, "Too many retries", true);
            if (started) ++session.errors;
            show_progress(session);
            // Ask for the packet again (before the S: tell a waiting sender we are here).
            send_packet(r.link, 'N', r.expected, "");
            continue;
        }
        if (p.seq != r.expected) {
            // The sender missed our answer to its last packet: send it again.
            if (started && p.seq == ((r.expected + 63) & 63)) line_write(r.last_ack);
            continue;
        }
        failures = 0;
        switch (p.type) {
        case 'S': {
            Parameters theirs = parse_parameters(p.data);
            uint8_t qbin = prefix_char(theirs.qbin) ? 'Y' : 'N';
            uint8_t rept =
                prefix_char(theirs.rept) && theirs.rept != our_qctl && theirs.rept != theirs.qctl
                    ? theirs.rept
                    : 0;
            uint8_t check = theirs.check >= '1' && theirs.check <= '3' ? theirs.check : '1';
            std::string reply = our_parameters(qbin, check, rept, theirs.long_packets);
            ack(r, reply, 1);
            agree(r.link, theirs, qbin, rept);
            r.link.check = check_type(check);
            started = true;
            break;
        }
        case 'F': {
            std::string name;
            if (r.in_file || !decode(r.link, p.data, name))
                return fail_receive(r, "Bad file header", true);
            progress_begin(session, received_name(name), 0);
            ReceiveStart start = received_file_begin(session, r.file, name);
            if (start != ReceiveStart::ok) {
                session_file_ends(session, false);
                return fail_receive(r,
                                    start == ReceiveStart::refused    ? "Refused file name"
                                    : start == ReceiveStart::declined ? "File exists"
                                                                      : "Cannot create file",
                                    true);
            }
            r.in_file = true;
            progress_begin(session, r.file.name, 0);
            ack(r, encoded_name(r.link, r.file.name));
            break;
        }
        case 'A':
            if (r.in_file) {
                session.bytes_total = attribute_size(p.data);
                show_progress(session, true);
            }
            ack(r);
            break;
        case 'D': {
            std::string bytes;
            if (!r.in_file) return fail_receive(r, "Data without a file", true);
            if (!decode(r.link, p.data, bytes)) return fail_receive(r, "Bad data", true);
            if (!received_file_write(r.file, reinterpret_cast<const uint8_t*>(bytes.data()),
                                     bytes.size()))
                return fail_receive(r, "Disk full", true);
            session.bytes_done = r.file.written;
            show_progress(session);
            ack(r);
            break;
        }
        case 'Z': {
            if (!r.in_file) {
                ack(r);
                break;
            }
            r.in_file = false;
            bool discard = p.data == "D";
            bool ok = !discard && received_file_commit(r.file);
            if (discard) received_file_abandon(r.file);
            show_progress(session, true);
            session_file_ends(session, ok);
            if (!ok) {
                if (discard) {
                    ack(r);
                    return false;
                }
                return fail_receive(r, "Cannot write file", true);
            }
            received_any = true;
            ack(r);
            break;
        }
        case 'B':
            ack(r);
            return received_any && !r.in_file;
        case 'E':
            return fail_receive(r, "", false);
        default:
            return fail_receive(r, "Unknown packet type", true);
        }
    }
}

} // namespace ostrel
