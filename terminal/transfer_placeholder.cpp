// Built only while the transfers library is not in the tree: F3 and F4 do nothing.
#include "transfer/transfer.h"

void transfer_menu(char direction) { (void)direction; }
