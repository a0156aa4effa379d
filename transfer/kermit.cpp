// Kermit: packets S, F, A, D, Z, B answered with Y or N (E to give up), the 6-bit checksum or
// the 16-bit CRC when both sides offer it, control-prefix quoting, the 8th-bit prefix when the
// peer asks for it, repeat counts, and, when the peer offers them, long packets, a sliding
// window of up to 31 packets (selective repeat: a NAK sends only that packet again) and
// attribute packets (the file's size and date; the receiver's answer declines a file it will
// not take). File names come from the sender.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <deque>
#include <optional>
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
constexpr uint8_t capas_more = 1, capas_long = 2, capas_windows = 4, capas_attributes = 8;
constexpr int our_window = 31; // the most packets in flight we offer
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
    int window = 1;          // packets in flight: 1 unless both sides offer a window
    bool attributes = false; // the peer takes A packets
    std::string last_sent;   // the last packet, for sending again
};

enum class Read { packet, bad, timeout, stopped };

// Reads one packet: skips bytes up to the mark, checks the lengths and the block check.
Read read_packet(Link& link, Packet& packet, uint64_t timeout_us) {
    // Keys are read here, between packets, also while answers come at once.
    if (session_stopped(link.session)) return Read::stopped;
    uint64_t until = pc::now_us() + timeout_us;
    int byte;
    do {
        // With no time left, the bytes already here are still taken.
        uint64_t now = pc::now_us();
        byte = line_read(link.session, until > now ? until - now : 0);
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

// The control characters that go with the control prefix: those a line, a modem, a terminal
// server or the far end may act on (NUL, the packet mark, ^C and ^D, line ends, SO and SI,
// DLE, XON and XOFF, ^U, Ctrl-X, ^Y, ^Z, the ^\ ^] ^^ escapes, DEL and the telnet IAC 0xFF),
// and their copies with bit 7 but those of NUL, SO, SI, Ctrl-X and ^Y, as C-Kermit chooses
// (a 7-bit line, where bit 7 would be lost, has the 8th-bit prefix). The other control
// characters go as they are: a Kermit receiver takes every byte but its prefixes literally.
bool control_prefixed(uint8_t c) {
    constexpr uint32_t high = 1u << 1 | 1u << 3 | 1u << 4 | 1u << 10 | 1u << 13 | 1u << 16 |
                              1u << 17 | 1u << 19 | 1u << 21 | 1u << 26 | 1u << 28 | 1u << 29 |
                              1u << 30;
    constexpr uint32_t low = high | 1u << 0 | 1u << 14 | 1u << 15 | 1u << 24 | 1u << 25;
    if (c < 32) return (low >> c) & 1;
    if (c >= 128 && c < 160) return (high >> (c - 128)) & 1;
    return c == 127 || c == 255;
}

// One byte as it goes in a packet: prefixes, then the character.
std::string encode_byte(const Link& link, uint8_t c) {
    std::string out;
    uint8_t low = c & 0x7F;
    if (link.qbin && (c & 0x80)) {
        out += char(link.qbin);
        c = low;
    }
    if (control_prefixed(c)) {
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

std::string our_parameters(uint8_t qbin, uint8_t check, uint8_t rept, uint8_t capas) {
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
    p += char(tochar(capas));
    p += char(tochar(capas & capas_windows ? our_window : 1));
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
    uint8_t capas = 0;
    int window = 1;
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
    p.capas = uint8_t(capas);
    // WINDO, then MAXLX1 and MAXLX2 (500 when they are missing).
    if ((capas & capas_windows) && at(i) > 32) p.window = int(unchar(uint8_t(at(i))));
    p.window = std::clamp(p.window, 1, our_window);
    if (capas & capas_long) {
        if (at(i + 1) >= 32 && at(i + 2) >= 32)
            p.maxlx = unchar(uint8_t(at(i + 1))) * 95 + unchar(uint8_t(at(i + 2)));
        p.long_packets = p.maxlx > short_max;
    }
    return p;
}

// The link both sides agreed: theirs the peer's parameters, ours what we offered.
void agree(Link& link, const Parameters& theirs, uint8_t our_qbin, uint8_t our_rept,
           uint8_t our_capas) {
    link.eol = theirs.eol;
    link.npad = theirs.npad;
    link.padc = theirs.padc;
    link.qctl = theirs.qctl; // each side prefixes with the one it named
    link.peer_max = theirs.maxl;
    link.long_packets = theirs.long_packets;
    if (theirs.long_packets) link.peer_max = std::min(theirs.maxlx, our_long_max);
    bool windows = (theirs.capas & our_capas & capas_windows) != 0;
    link.window = windows ? std::min(theirs.window, our_window) : 1;
    link.attributes = (theirs.capas & our_capas & capas_attributes) != 0;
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
    int retries = 0;      // packets sent again, over the transfer
    bool refused = false; // the receiver declined a file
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

// The date of an A packet, "yyyymmdd hh:mm:ss" in local time; empty when it has none.
std::string date_attribute(time_t when) {
    std::tm t{};
    if (!localtime_r(&when, &t) || t.tm_year + 1900 < 1000 || t.tm_year + 1900 > 9999) return {};
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y%m%d %H:%M:%S", &t));
}

// The A packet of a file: that it is binary, its size in K and in bytes, its modification date.
std::string attributes_of(uint64_t size, time_t modified) {
    std::string out;
    auto add = [&](char tag, const std::string& value) {
        out += tag;
        out += char(tochar(unsigned(value.size())));
        out += value;
    };
    add('"', "B8");
    add('!', std::to_string((size + 1023) / 1024));
    add('1', std::to_string(size));
    if (std::string date = date_attribute(modified); !date.empty()) add('#', date);
    return out;
}

// A data packet in flight: sent, not yet acknowledged and taken off the window.
struct Flight {
    int seq;
    std::string packet; // as it went on the line, for sending again
    uint64_t end;       // the file offset after its data
    uint64_t order;     // when it last went out (a count of packets sent)
    int sends = 1;
    bool acked = false;
    std::string answer; // the data of its ACK
};

// The data packets of a file, up to link.window of them in flight. Each answer is taken as it
// comes: an ACK marks its packet (and shows the answers to the earlier packets still missing
// were lost: those go again), a NAK sends only its packet again. Silence or a garbled answer
// sends the oldest again.
// False when the transfer ends (the peer is told, as exchange does); stop is set to X or Z
// when the receiver asked to stop the file or the batch (0 otherwise).
bool send_data(Sender& s, pc::RecordFile& file, uint64_t size, char& stop) {
    Session& session = s.link.session;
    size_t check_len = s.link.check == 1 ? 1 : size_t(s.link.check);
    size_t room = s.link.long_packets ? s.link.peer_max - 9 : s.link.peer_max - 2 - check_len;
    std::vector<uint8_t> buffer(room);
    size_t limit = std::min(room, first_room);
    int clean = 0;
    uint64_t offset = 0, order = 0;
    std::deque<Flight> flight;
    bool resent = false; // since the last packet was made
    auto again = [&](Flight& f) {
        if (++f.sends > data_tries) return give_up(s.link, s.seq, "Too many retries");
        ++session.errors;
        ++s.retries;
        f.order = ++order;
        line_write(f.packet);
        show_progress(session);
        resent = true;
        return true;
    };
    auto settle = [&]() {
        while (!flight.empty() && flight.front().acked) {
            const std::string& a = flight.front().answer;
            if (!stop && !a.empty() && (a[0] == 'X' || a[0] == 'Z')) stop = a[0];
            session.bytes_done = flight.front().end;
            flight.pop_front();
        }
        show_progress(session);
    };
    // Takes one answer; false when the transfer ends (the peer gave up, or we did).
    auto answer = [&](const Packet& p) {
        if (p.type == 'E') return false;
        if (p.type == 'N' && p.seq == s.seq) {
            // One packet at a time, the NAK of the next one acknowledges the last. In a window
            // the receiver asks for what comes next while it still misses older packets: the
            // oldest goes again, unless nothing went out after it.
            if (s.link.window == 1) {
                for (Flight& f : flight)
                    f.acked = true;
            } else if (!flight.empty() && flight.front().order < order && !again(flight.front())) {
                return false;
            }
        }
        for (Flight& f : flight) {
            if (f.seq != p.seq || f.acked || (p.type != 'Y' && p.type != 'N')) continue;
            // The receiver has answered the packets before f in the order they came: the
            // oldest one, sent before f and still unanswered, was lost on the way (or its
            // answer was); after an ACK, each earlier one still unanswered.
            uint64_t f_order = f.order;
            if (p.type == 'N') {
                if (!again(f)) return false;
            } else {
                f.acked = true;
                f.answer = p.data;
            }
            for (Flight& earlier : flight) {
                if (&earlier == &f) break;
                if (!earlier.acked && earlier.order < f_order && !again(earlier)) return false;
                if (p.type == 'N') break; // a receiver may hold back ACKs behind the oldest
            }
            break;
        }
        settle();
        return true;
    };
    auto stopped = [&]() {
        if (session.cancelled) give_up(s.link, s.seq, "Cancelled");
        return false;
    };
    for (;;) {
        while (!stop && offset < size && int(flight.size()) < s.link.window) {
            if (resent) {
                limit = std::max(least_room, limit / 2);
                clean = 0;
            } else if (++clean >= clean_run && limit < room) {
                limit = std::min(room, limit * 2);
                clean = 0;
            }
            resent = false;
            size_t want = size_t(std::min<uint64_t>(size - offset, limit));
            size_t got = 0;
            if (pc::file_seek(file, long(offset)) != 0 ||
                pc::file_read_some(file, buffer.data(), want, &got) != 0 || got != want)
                return give_up(s.link, s.seq, "Read error");
            std::string data;
            offset += encode(s.link, buffer.data(), got, limit, data);
            send_packet(s.link, 'D', s.seq, data);
            flight.push_back(Flight{s.seq, s.link.last_sent, offset, ++order});
            s.seq = (s.seq + 1) & 63;
            // Answers already here are taken before the next packet goes.
            Packet p;
            for (Read r; (r = read_packet(s.link, p, 0)) != Read::timeout;) {
                if (r == Read::stopped) return stopped();
                if (r == Read::packet ? !answer(p) : !flight.empty() && !again(flight.front()))
                    return false;
            }
        }
        if (flight.empty()) return true;
        // The oldest packet's answer may come a whole packet's time after the last one.
        uint64_t wait = answer_wait_us + uint64_t(room) * com_character_ns() / 1000;
        Packet p;
        Read r = read_packet(s.link, p, wait);
        if (r == Read::stopped) return stopped();
        if (r == Read::packet ? !answer(p) : !again(flight.front())) return false;
    }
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
    bool refused = false;
    char stop = 0;
    if (ok && s.link.attributes) {
        ok = exchange(s, 'A', attributes_of(size, st.st_mtime), &answer);
        refused = ok && !answer.empty() && answer[0] == 'N';
    }
    if (ok && !refused) ok = send_data(s, file, size, stop);
    pc::file_close(file);
    if (ok && (refused || stop == 'X')) {
        // The receiver declined the file (it exists there, or is too big), at its A packet or,
        // without A packets, in the answer to a data packet: the next one may go.
        ok = exchange(s, 'Z', "D");
        show_progress(session, true);
        session_file_ends(session, false);
        s.refused = true;
        return ok;
    }
    if (ok && stop) {
        // The receiver asks to stop the batch.
        exchange(s, 'Z', "D");
        ok = give_up(s.link, s.seq, "Stopped by the receiver");
    }
    if (ok) ok = exchange(s, 'Z', "");
    show_progress(session, true);
    session_file_ends(session, ok);
    return ok;
}

// ---- Receiving ----

// What an A packet tells of a file.
struct Attributes {
    uint64_t size = 0;          // 0 when not given
    bool exact = false;         // the size in bytes was given ('1'), not only in K ('!')
    bool text = false;          // a text file: the sender may change its line ends on the way
    std::optional<time_t> date; // when the file was last changed, when given and valid
};

// A date attribute, "[yy]yymmdd[ hh:mm[:ss]]" in local time (a two-digit year is one of 1969 to
// 2068, as POSIX reads one), as a time; nothing when it is not a date that exists.
std::optional<time_t> parse_date(std::string_view text) {
    auto digits = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    size_t day_len = digits(0, 8) >= 0 ? 8 : 6;
    if (digits(0, day_len) < 0 || (text.size() > day_len && text[day_len] != ' ')) return {};
    std::tm t{};
    int year = day_len == 8 ? digits(0, 4) : digits(0, 2) + (digits(0, 2) < 69 ? 2000 : 1900);
    t.tm_year = year - 1900;
    t.tm_mon = digits(day_len - 4, 2) - 1;
    t.tm_mday = digits(day_len - 2, 2);
    std::string_view hms = text.substr(std::min(text.size(), day_len + 1));
    if (hms.size() == 5 || hms.size() == 8) {
        t.tm_hour = digits(day_len + 1, 2);
        t.tm_min = hms[2] == ':' ? digits(day_len + 4, 2) : -1;
        if (hms.size() == 8) t.tm_sec = hms[5] == ':' ? digits(day_len + 7, 2) : -1;
    } else if (!hms.empty() || text.size() > day_len) {
        return {};
    }
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour < 0 ||
        t.tm_hour > 23 || t.tm_min < 0 || t.tm_min > 59 || t.tm_sec < 0 || t.tm_sec > 59)
        return {};
    // mktime moves a day that does not exist (the 31st of a short month, a clock change's gap)
    // to another: such a date is not taken.
    std::tm asked = t;
    t.tm_isdst = -1;
    time_t when = std::mktime(&t);
    if (when == time_t(-1) || t.tm_year != asked.tm_year || t.tm_mon != asked.tm_mon ||
        t.tm_mday != asked.tm_mday || t.tm_hour != asked.tm_hour || t.tm_min != asked.tm_min ||
        t.tm_sec != asked.tm_sec)
        return {};
    return when;
}

Attributes parse_attributes(const std::string& data) {
    Attributes a;
    for (size_t i = 0; i + 1 < data.size();) {
        char tag = data[i];
        size_t n = unchar(uint8_t(data[i + 1]));
        std::string value = data.substr(i + 2, n);
        // A size too large to count stands as the largest: more than any disk has room for.
        uint64_t v = 0;
        for (char c : value)
            if (c >= '0' && c <= '9')
                v = v > (UINT64_MAX - 9) / 10 ? UINT64_MAX : v * 10 + uint64_t(c - '0');
        if (tag == '1') {
            a.size = v;
            a.exact = true;
        } else if (tag == '!' && !a.exact) {
            a.size = v > UINT64_MAX / 1024 ? UINT64_MAX : v * 1024;
        } else if (tag == '"') {
            a.text = !value.empty() && value[0] == 'A';
        } else if (tag == '#') {
            a.date = parse_date(value);
        }
        i += 2 + n;
    }
    return a;
}

struct Receiver {
    Link link;
    int expected = 0; // the next packet to take, in order
    // The answer sent to each sequence number, sent again when the sender repeats a packet
    // whose answer it missed.
    std::array<std::string, 64> answers;
    // Packets of the window that came before the ones ahead of them, and whether each was
    // acknowledged as it came (data packets are; the others when they are taken).
    std::array<std::optional<Packet>, 64> held;
    std::array<bool, 64> acked_early{};
    int ahead = 0; // the farthest packet seen beyond expected, as a distance
    ReceivedFile file;
    bool in_file = false;
    Attributes attributes;
    bool received_any = false;
    // The file of the last F is declined: why, as the answer to its A packet gives it ("?" the
    // name: it exists here and is not to be replaced; "1" or "!" its size: more than the disk
    // has room for). Its data, if they come, are answered with X (stop the file) and dropped
    // until its Z. Empty when no file is declined.
    std::string declined;
    bool declined_any = false;
};

void ack(Receiver& r, std::string_view data = {}, int check = 0) {
    int seq = r.expected;
    if (!r.acked_early[size_t(seq)]) {
        send_packet(r.link, 'Y', seq, data, check ? check : r.link.check);
        r.answers[size_t(seq)] = r.link.last_sent;
    }
    r.acked_early[size_t(seq)] = false;
    r.expected = (r.expected + 1) & 63;
    r.ahead = std::max(0, r.ahead - 1);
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

enum class Taken { more, done, failed };

Taken failed(Receiver& r, std::string_view why, bool tell = true) {
    fail_receive(r, why, tell);
    return Taken::failed;
}

// The file of the last F is declined for reason (see Receiver::declined): it ends here.
void decline(Receiver& r, std::string_view reason) {
    r.declined = reason;
    r.declined_any = true;
    show_progress(r.link.session, true);
    session_file_ends(r.link.session, false);
}

// The bytes the disk of a received file has room for (all when it cannot tell, or the file is
// a device).
uint64_t room_for(const ReceivedFile& file) {
    struct stat st {};
    struct statvfs disk {};
    if (::fstat(file.file.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fstatvfs(file.file.fd, &disk) != 0)
        return UINT64_MAX;
    return uint64_t(disk.f_bavail) * disk.f_frsize;
}

// Takes the packet with the expected sequence number (the S before it).
Taken take(Receiver& r, const Packet& p) {
    Session& session = r.link.session;
    switch (p.type) {
    case 'S': {
        Parameters theirs = parse_parameters(p.data);
        uint8_t qbin = prefix_char(theirs.qbin) ? 'Y' : 'N';
        uint8_t rept =
            prefix_char(theirs.rept) && theirs.rept != our_qctl && theirs.rept != theirs.qctl
                ? theirs.rept
                : 0;
        uint8_t check = theirs.check >= '1' && theirs.check <= '3' ? theirs.check : '1';
        uint8_t capas = theirs.capas & (capas_long | capas_windows | capas_attributes);
        if (!theirs.long_packets) capas &= uint8_t(~capas_long);
        ack(r, our_parameters(qbin, check, rept, capas), 1);
        agree(r.link, theirs, qbin, rept, capas);
        r.link.check = check_type(check);
        return Taken::more;
    }
    case 'F': {
        std::string name;
        if (r.in_file || !decode(r.link, p.data, name)) return failed(r, "Bad file header");
        progress_begin(session, received_name(name), 0);
        r.declined.clear();
        ReceiveStart start = received_file_begin(session, r.file, name);
        if (start == ReceiveStart::declined || start == ReceiveStart::refused) {
            // The file here stays, or the name is not one to write (empty, . or ..): the sender
            // hears it at the A packet, or without A packets in the answer to the first data
            // packet, and goes on with the next file.
            decline(r, "?");
            ack(r, encoded_name(r.link, received_name(name)));
            return Taken::more;
        }
        if (start != ReceiveStart::ok) {
            session_file_ends(session, false);
            return failed(r, "Cannot create file");
        }
        r.in_file = true;
        r.attributes = {};
        progress_begin(session, r.file.name, 0);
        ack(r, encoded_name(r.link, r.file.name));
        return Taken::more;
    }
    case 'A':
        if (r.in_file) {
            r.attributes = parse_attributes(p.data);
            session.bytes_total = r.attributes.size;
            show_progress(session, true);
            if (r.attributes.size > room_for(r.file)) {
                received_file_abandon(r.file);
                r.in_file = false;
                decline(r, r.attributes.exact ? "1" : "!");
            }
        }
        ack(r, r.declined.empty() ? std::string() : "N" + r.declined);
        return Taken::more;
    case 'D': {
        std::string bytes;
        if (!r.declined.empty()) {
            ack(r, "X");
            return Taken::more;
        }
        if (!r.in_file) return failed(r, "Data without a file");
        if (!decode(r.link, p.data, bytes)) return failed(r, "Bad data");
        if (!received_file_write(r.file, reinterpret_cast<const uint8_t*>(bytes.data()),
                                 bytes.size()))
            return failed(r, "Disk full");
        session.bytes_done = r.file.written;
        show_progress(session);
        ack(r);
        return Taken::more;
    }
    case 'Z': {
        r.declined.clear();
        if (!r.in_file) {
            ack(r);
            return Taken::more;
        }
        bool discard = p.data == "D";
        // A binary file whose exact size was announced is kept only at that size.
        if (!discard && r.attributes.exact && !r.attributes.text &&
            r.file.written != r.attributes.size)
            return failed(r, "File size differs");
        if (!discard && r.attributes.date) {
            // The sender's date goes with the file (the rename keeps it); where it cannot be
            // set, the file still counts.
            timespec times[2] = {{0, UTIME_OMIT}, {*r.attributes.date, 0}};
            ::futimens(r.file.file.fd, times);
        }
        r.in_file = false;
        bool ok = !discard && received_file_commit(r.file);
        if (discard) received_file_abandon(r.file);
        show_progress(session, true);
        session_file_ends(session, ok);
        if (!ok) {
            if (discard) {
                ack(r);
                return Taken::failed;
            }
            return failed(r, "Cannot write file");
        }
        r.received_any = true;
        ack(r);
        return Taken::more;
    }
    case 'B':
        ack(r);
        return r.received_any && !r.in_file && !r.declined_any ? Taken::done : Taken::failed;
    default:
        return failed(r, "Unknown packet type");
    }
}

// A good packet after the S: taken when it is the expected one (with the held ones it
// frees), held when it is ahead within the window (a data packet acknowledged at once, the
// packets skipped over asked for), answered again when it is one the window left behind.
Taken arrived(Receiver& r, const Packet& p) {
    int window = r.link.window;
    int distance = (p.seq - r.expected + 64) & 63;
    if (distance == 0) {
        Taken t = take(r, p);
        while (t == Taken::more && r.held[size_t(r.expected)]) {
            Packet next = *r.held[size_t(r.expected)];
            r.held[size_t(r.expected)].reset();
            t = take(r, next);
        }
        return t;
    }
    if (distance < window) {
        size_t seq = size_t(p.seq);
        if (r.held[seq]) {
            // Sent again: our early answer was lost.
            if (r.acked_early[seq]) line_write(r.answers[seq]);
            return Taken::more;
        }
        r.held[seq] = p;
        if (p.type == 'D') {
            send_packet(r.link, 'Y', p.seq, "");
            r.answers[seq] = r.link.last_sent;
            r.acked_early[seq] = true;
        }
        for (int d = r.ahead + 1; d < distance; ++d) {
            int missing = (r.expected + d) & 63;
            if (!r.held[size_t(missing)]) send_packet(r.link, 'N', missing, "");
        }
        if (r.ahead < distance) {
            // Also the expected one, when the sender has gone past it.
            if (r.ahead == 0) send_packet(r.link, 'N', r.expected, "");
            r.ahead = distance;
        }
        return Taken::more;
    }
    if (distance >= 64 - window && !r.answers[size_t(p.seq)].empty())
        line_write(r.answers[size_t(p.seq)]);
    return Taken::more;
}

} // namespace

bool kermit_send(Session& session) {
    Sender s{Link{session}};
    show_mode_text("Kermit");
    line_purge(session, 200'000);
    std::string answer;
    uint8_t capas = capas_long | capas_windows | capas_attributes;
    if (!exchange(s, 'S', our_parameters('Y', '3', '~', capas), &answer)) return false;
    Parameters theirs = parse_parameters(answer);
    agree(s.link, theirs, 'Y', '~', capas);
    s.link.check = check_type(theirs.check);
    for (const std::string& path : session.files)
        if (!send_file(s, path)) return false;
    // Every file is complete: a receiver that ends without answering the B does not make the
    // transfer fail.
    exchange(s, 'B', "");
    return !session.cancelled && !s.refused;
}

bool kermit_receive(Session& session) {
    Receiver r{Link{session}};
    show_mode_text("Kermit");
    int failures = 0;
    bool started = false;
    for (;;) {
        Packet p;
        Read got = read_packet(r.link, p, answer_wait_us);
        if (got == Read::stopped) return fail_receive(r, "Cancelled", false);
        if (got == Read::packet && p.type == 'E') return fail_receive(r, "", false);
        // Before the S nothing else counts; after it, an S in the place of the next packet is
        // noise that passed the 6-bit check: asked for again.
        bool usable = got == Read::packet &&
                      (started ? !(p.type == 'S' && p.seq == r.expected) : p.type == 'S');
        if (!usable) {
            int limit = started ? tries : first_packet_tries;
            if (++failures > limit) return fail_receive(r, "Too many retries", true);
            if (started) ++session.errors;
            show_progress(session);
            // Ask for the oldest packet missing (before the S: tell a waiting sender we are
            // here).
            send_packet(r.link, 'N', r.expected, "");
            continue;
        }
        if (!started) {
            if (p.seq != r.expected) continue;
            started = true;
        }
        failures = 0;
        Taken t = arrived(r, p);
        if (t != Taken::more) return t == Taken::done;
    }
}

} // namespace ostrel
