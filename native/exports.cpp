// The five C exports of the native bridge, each running its algorithm over the system platform.
// No export lets an exception out: a failure is the export's failure result.
#include <cstdlib>

#include "bridge.h"
#include "pinnock_bridge.h"

extern "C" {

int32_t pinnock_cloud_file_status(const char* path) {
  try {
    return pinnock::cloud_file_status(pinnock::system_platform(), path);
  } catch (...) {
    return pinnock::kUndetermined;
  }
}

bool pinnock_read_coordinated_file(const char* path, uint8_t** out_bytes, size_t* out_length) {
  try {
    return pinnock::read_coordinated_file(pinnock::system_platform(), path, out_bytes, out_length);
  } catch (...) {
    if (out_bytes) *out_bytes = nullptr;
    if (out_length) *out_length = 0;
    return false;
  }
}

bool pinnock_write_coordinated_file(const char* path, const uint8_t* bytes, size_t length) {
  try {
    return pinnock::write_coordinated_file(pinnock::system_platform(), path, bytes, length);
  } catch (...) {
    return false;
  }
}

void pinnock_free_native_buffer(uint8_t* bytes) { std::free(bytes); }

void pinnock_play_scratchpad_created_sound(void) {
  static pinnock::SoundRegistration sound;
  try {
    sound.play(pinnock::system_platform());
  } catch (...) {
    // A registration that cannot even be attempted is a silent no-op, like one that fails.
  }
}

}  // extern "C"
