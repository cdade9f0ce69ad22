/* Placeholder exports until the bridge lands: no cloud items, no coordinated access, no sound. */
#include "pinnock_bridge.h"

#include <stdlib.h>

int32_t pinnock_cloud_file_status(const char* path) { return path ? 0 : 5; }
bool pinnock_read_coordinated_file(const char* path, uint8_t** out_bytes, size_t* out_length) {
  (void)path;
  if (out_bytes) *out_bytes = NULL;
  if (out_length) *out_length = 0;
  return false;
}
bool pinnock_write_coordinated_file(const char* path, const uint8_t* bytes, size_t length) {
  (void)path; (void)bytes; (void)length;
  return false;
}
void pinnock_free_native_buffer(uint8_t* bytes) { free(bytes); }
void pinnock_play_scratchpad_created_sound(void) {}
