// The file transfers of ostrel: called by the terminal loop for F3 ('U') and F4 ('D').
#pragma once

void transfer_menu(char direction);
