/* Preloaded into the window program by bench/run: on the first call of
 * SDL_RenderPresent it writes, to the file named by LUMACART_FIRST_PRESENT,
 * the nanoseconds since LUMACART_LAUNCH_NS (CLOCK_REALTIME, taken just before
 * the program was started), then hands the call on. Nothing else changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

void SDL_RenderPresent(void* renderer) {
  static void (*next)(void*) = NULL;
  static int done = 0;
  if (next == NULL) *(void**)(&next) = dlsym(RTLD_NEXT, "SDL_RenderPresent");
  if (!done) {
    done = 1;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const char* launch = getenv("LUMACART_LAUNCH_NS");
    const char* path = getenv("LUMACART_FIRST_PRESENT");
    if (launch != NULL && path != NULL) {
      const long long elapsed = (long long)now.tv_sec * 1000000000LL + now.tv_nsec - atoll(launch);
      FILE* out = fopen(path, "w");
      if (out != NULL) {
        fprintf(out, "%lld\n", elapsed);
        fclose(out);
      }
    }
  }
  if (next != NULL) next(renderer);
}
