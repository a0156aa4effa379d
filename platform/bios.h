// The BIOS data area (segment 0x0040) and the BIOS keyboard service (INT 16h).
//
// The keyboard type-ahead buffer is the BIOS's own: 16 key words at 0040:001E..003D with the
// head word at 0040:001A and the tail word at 0040:001C (offsets from segment 0x0040, as the
// BIOS stores them). A key word is (scan code << 8) | character; an extended key has
// character 0 (or 0xE0). Programs may empty the buffer by setting tail := head (through
// bda_write16), which also drops the keys waiting in the host-side queue below.
//
// Host keys that arrive while the buffer is full wait in a host-side queue and move into the
// buffer as room appears, so a fast typist or a paste loses nothing.
#pragma once
#include <cstdint>

namespace pc {

uint8_t bda_read8(uint16_t offset);
uint16_t bda_read16(uint16_t offset);
void bda_write8(uint16_t offset, uint8_t value);
void bda_write16(uint16_t offset, uint16_t value);

constexpr uint16_t bda_equipment = 0x10; // equipment flags word (bits 5-4: initial video mode)
constexpr uint16_t bda_kb_head = 0x1A;
constexpr uint16_t bda_kb_tail = 0x1C;
constexpr uint16_t bda_kb_buffer = 0x1E; // 32 bytes
constexpr uint16_t bda_kb_end = 0x3E;

// INT 16h function 1: true when a key word is waiting (an idle point; Ctrl-Break is not
// reported here). Function 0: removes and returns the next key word, sleeping until one comes.
bool bios_key_available();
uint16_t bios_read_key();
// The next key word without removing it; 0 when the buffer is empty.
uint16_t bios_peek_key();

// DOS INT 21h function 0Ch: throws away every key typed so far (the buffer, tail := head, and
// the host-side queue).
void bios_flush_keys();

// Back-end side: a key typed on the host (word as above). Goes into the buffer or, while the
// buffer is full, into the host-side queue.
void bios_key_typed(uint16_t key_word);

// Ctrl-Break typed on the host (the back end's Break key). Empties the type-ahead buffer and
// sets the break flag that the console's key reads look at.
void bios_break_typed();
bool break_pending(); // the flag, for the console
void clear_break();

} // namespace pc
