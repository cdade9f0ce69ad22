/* The native bridge: cloud download status, coordinated whole-file reading and replacing, and the
 * Scratchpad-created sound, as five plain C functions. Paths are NUL-terminated UTF-8. */
#ifndef PINNOCK_BRIDGE_H
#define PINNOCK_BRIDGE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* CloudFileStatus: 0 Local, 1 NotDownloaded, 2 Downloading, 3 NotCurrent, 4 DownloadError,
 * 5 Undetermined. A null or unusable path gives 5. */
int32_t pinnock_cloud_file_status(const char* path);

/* Reads the whole file under coordination. On true, *out_bytes and *out_length describe a buffer the
 * caller releases with pinnock_free_native_buffer (null and 0 for an empty file). */
bool pinnock_read_coordinated_file(const char* path, uint8_t** out_bytes, size_t* out_length);

/* Replaces the content of an existing file atomically under coordination; never creates one. */
bool pinnock_write_coordinated_file(const char* path, const uint8_t* bytes, size_t length);

/* Releases a buffer from pinnock_read_coordinated_file; null has no effect. */
void pinnock_free_native_buffer(uint8_t* bytes);

/* Plays the Scratchpad-created sound without waiting; registers it once per process. */
void pinnock_play_scratchpad_created_sound(void);

#ifdef __cplusplus
}
#endif

#endif /* PINNOCK_BRIDGE_H */
