/* A measuring aid, not a core anyone plays: a libretro core that computes
 * nothing. It answers the frontend as lumacart_libretro.so does (a 160x144
 * XRGB8888 picture at the LCD's 59.73 frames a second, 735 samples of silence
 * a frame) and in retro_run makes the same calls: the input poll, one
 * input_state for all buttons, the picture from a buffer that never changes,
 * and the frame's silence. A run of RetroArch with it is what RetroArch costs
 * by itself, its start-up and its work per frame, which no core can remove.
 * libretro/measure.sh runs it next to the real core; it is not installed. */
#include <libretro.h>
#include <stdint.h>
#include <string.h>

enum { kWidth = 160, kHeight = 144, kSamplesPerFrame = 735 };
static const double kFps = 4194304.0 / 70224.0;

static retro_environment_t environment;
static retro_video_refresh_t video_refresh;
static retro_audio_sample_batch_t audio_batch;
static retro_input_poll_t input_poll;
static retro_input_state_t input_state;
static bool bitmasks;

static uint32_t picture[kWidth * kHeight];
static const int16_t silence[2 * kSamplesPerFrame];
/* What input_state answered, kept so that the call is not dropped as unused. */
static volatile int16_t last_buttons;

RETRO_API unsigned retro_api_version(void) { return RETRO_API_VERSION; }
RETRO_API void retro_set_environment(retro_environment_t cb) { environment = cb; }
RETRO_API void retro_set_video_refresh(retro_video_refresh_t cb) { video_refresh = cb; }
RETRO_API void retro_set_audio_sample(retro_audio_sample_t cb) { (void)cb; }
RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t cb) { audio_batch = cb; }
RETRO_API void retro_set_input_poll(retro_input_poll_t cb) { input_poll = cb; }
RETRO_API void retro_set_input_state(retro_input_state_t cb) { input_state = cb; }

RETRO_API void retro_init(void) {
  /* One grey; what it shows does not matter, only that a picture is handed over. */
  for (size_t i = 0; i < kWidth * kHeight; ++i) picture[i] = 0xFFC0C0C0u;
}
RETRO_API void retro_deinit(void) {}

RETRO_API void retro_get_system_info(struct retro_system_info* info) {
  memset(info, 0, sizeof *info);
  info->library_name = "Lumacart null measuring core";
  info->library_version = "1";
  info->valid_extensions = "gb";
}

RETRO_API void retro_get_system_av_info(struct retro_system_av_info* info) {
  memset(info, 0, sizeof *info);
  info->geometry.base_width = info->geometry.max_width = kWidth;
  info->geometry.base_height = info->geometry.max_height = kHeight;
  info->geometry.aspect_ratio = 10.0f / 9.0f;
  info->timing.fps = kFps;
  info->timing.sample_rate = kSamplesPerFrame * kFps;
}

RETRO_API void retro_set_controller_port_device(unsigned port, unsigned device) {
  (void)port;
  (void)device;
}

RETRO_API bool retro_load_game(const struct retro_game_info* game) {
  (void)game;
  enum retro_pixel_format format = RETRO_PIXEL_FORMAT_XRGB8888;
  if (!environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format)) return false;
  bitmasks = environment(RETRO_ENVIRONMENT_GET_INPUT_BITMASKS, NULL);
  return true;
}
RETRO_API bool retro_load_game_special(unsigned type, const struct retro_game_info* info,
                                       size_t count) {
  (void)type;
  (void)info;
  (void)count;
  return false;
}
RETRO_API void retro_unload_game(void) {}
RETRO_API void retro_reset(void) {}

RETRO_API void retro_run(void) {
  input_poll();
  last_buttons = bitmasks ? input_state(0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_MASK)
                          : input_state(0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_A);
  video_refresh(picture, kWidth, kHeight, kWidth * sizeof picture[0]);
  audio_batch(silence, kSamplesPerFrame);
}

RETRO_API size_t retro_serialize_size(void) { return 0; }
RETRO_API bool retro_serialize(void* data, size_t size) {
  (void)data;
  (void)size;
  return false;
}
RETRO_API bool retro_unserialize(const void* data, size_t size) {
  (void)data;
  (void)size;
  return false;
}
RETRO_API void retro_cheat_reset(void) {}
RETRO_API void retro_cheat_set(unsigned index, bool enabled, const char* code) {
  (void)index;
  (void)enabled;
  (void)code;
}
RETRO_API unsigned retro_get_region(void) { return RETRO_REGION_NTSC; }
RETRO_API void* retro_get_memory_data(unsigned id) {
  (void)id;
  return NULL;
}
RETRO_API size_t retro_get_memory_size(unsigned id) {
  (void)id;
  return 0;
}
