/*
 * Wipes the whole key record, its length and method included.
 */
#include "core/crypt_key.h"

#include "core/secure_wipe.h"

namespace varnel {

void wipe_crypt_key(CRYPTKEY& key) { secure_wipe(&key, sizeof key); }

} // namespace varnel
