/* A measuring aid, not a frontend anyone plays with: the least a libretro
 * frontend does. It opens a core with dlopen, loads a cartridge into it and
 * calls retro_run FRAMES times, with callbacks that take the picture and the
 * silence and answer no buttons held. Timed from outside for 1 frame and for
 * FRAMES, it gives what a frame of the core costs through the libretro API in
 * a process that does nothing else: next to RetroArch's runs in
 * libretro/measure.sh, it parts the core's own cost from what RetroArch's
 * work does to it. Not installed.
 *   run_core_measure CORE ROM FRAMES */
#include <dlfcn.h>
#include <libretro.h>
#include <stdio.h>
#include <stdlib.h>

static bool environment(unsigned cmd, void* data) {
  switch (cmd) {
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
      return *(const enum retro_pixel_format*)data == RETRO_PIXEL_FORMAT_XRGB8888;
    case RETRO_ENVIRONMENT_GET_CAN_DUPE:
      *(bool*)data = true;
      return true;
    case RETRO_ENVIRONMENT_GET_INPUT_BITMASKS:
    case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS:
    case RETRO_ENVIRONMENT_SET_MEMORY_MAPS:
    case RETRO_ENVIRONMENT_SET_SUPPORT_ACHIEVEMENTS:
      return true;
    default:
      return false;
  }
}

static unsigned long refreshes; /* video_refresh calls, a picture or a dupe */
static void video_refresh(const void* data, unsigned width, unsigned height, size_t pitch) {
  (void)width;
  (void)height;
  (void)pitch;
  (void)data;
  ++refreshes;
}
static size_t audio_batch(const int16_t* data, size_t frames) {
  (void)data;
  return frames;
}
static void audio_sample(int16_t left, int16_t right) {
  (void)left;
  (void)right;
}
static void input_poll(void) {}
static int16_t input_state(unsigned port, unsigned device, unsigned index, unsigned id) {
  (void)port;
  (void)device;
  (void)index;
  (void)id;
  return 0;
}

static void* entry(void* core, const char* name) {
  void* f = dlsym(core, name);
  if (f == NULL) {
    fprintf(stderr, "run_core_measure: the core has no %s\n", name);
    exit(1);
  }
  return f;
}
#define ENTRY(type, name) ((type)entry(core, name))

int main(int argc, char** argv) {
  if (argc != 4) {
    fputs("usage: run_core_measure CORE ROM FRAMES\n", stderr);
    return 2;
  }
  const long frames = atol(argv[3]);
  void* core = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (core == NULL) {
    fprintf(stderr, "run_core_measure: %s\n", dlerror());
    return 1;
  }
  FILE* file = fopen(argv[2], "rb");
  if (file == NULL) {
    perror(argv[2]);
    return 1;
  }
  static unsigned char image[8 << 20];
  const size_t size = fread(image, 1, sizeof image, file);
  fclose(file);

  ENTRY(void (*)(retro_environment_t), "retro_set_environment")(environment);
  ENTRY(void (*)(retro_video_refresh_t), "retro_set_video_refresh")(video_refresh);
  ENTRY(void (*)(retro_audio_sample_t), "retro_set_audio_sample")(audio_sample);
  ENTRY(void (*)(retro_audio_sample_batch_t), "retro_set_audio_sample_batch")(audio_batch);
  ENTRY(void (*)(retro_input_poll_t), "retro_set_input_poll")(input_poll);
  ENTRY(void (*)(retro_input_state_t), "retro_set_input_state")(input_state);
  ENTRY(void (*)(void), "retro_init")();
  const struct retro_game_info game = {argv[2], image, size, NULL};
  if (!ENTRY(bool (*)(const struct retro_game_info*), "retro_load_game")(&game)) {
    fprintf(stderr, "run_core_measure: the core refused %s\n", argv[2]);
    return 1;
  }
  void (*run)(void) = ENTRY(void (*)(void), "retro_run");
  for (long i = 0; i < frames; ++i) run();
  ENTRY(void (*)(void), "retro_unload_game")();
  ENTRY(void (*)(void), "retro_deinit")();
  /* A frame ends with a picture or a dupe: a core that gave neither ran no frame. */
  if (refreshes != (unsigned long)frames) {
    fprintf(stderr, "run_core_measure: %lu video_refresh calls in %ld frames\n", refreshes, frames);
    return 1;
  }
  return 0;
}
