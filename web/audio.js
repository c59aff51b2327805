// The page's sound: the core makes 48000 samples a second of the machine's
// time, whatever the device plays (the browser resamples), so the page's
// samples are the other hosts' byte for byte. Browsers refuse sound before
// the first click or key, so the AudioContext starts then; until it does the
// frames' samples are taken and dropped. The player (audio-worklet.js) keeps
// the sound in step with the frames.
export const kSoundRate = 48000;

export class PageSound {
  constructor(muteButton) {
    this.button = muteButton;
    this.context = null;
    this.node = null;
    this.gain = null;
    this.muted = false;
    this.recording = null;  // the tests' copy of every sample, when asked for
    this.starting = null;
    const begin = () => this.start();
    for (const type of ['pointerdown', 'keydown'])
      window.addEventListener(type, begin, { capture: true, once: true });
    muteButton.addEventListener('click', () => this.setMuted(!this.muted));
    this.show();
  }

  start() {
    if (this.starting) return this.starting;
    this.starting = (async () => {
      try {
        const context = new AudioContext({ sampleRate: kSoundRate, latencyHint: 'interactive' });
        await context.audioWorklet.addModule('audio-worklet.js');
        this.node = new AudioWorkletNode(context, 'lumacart-player', { outputChannelCount: [2] });
        this.gain = context.createGain();
        this.gain.gain.value = this.muted ? 0 : 1;
        this.node.connect(this.gain).connect(context.destination);
        await context.resume();
        this.context = context;
      } catch (error) {
        console.warn(`no sound: ${error.message || error}`);
      }
      this.show();
    })();
    return this.starting;
  }

  // After each frame: the frame's samples to the player.
  take(core) {
    const frames = core._lumacart_sound_frames();
    if (frames === 0) return;
    const samples = new Int16Array(core.HEAPU8.buffer, core._lumacart_sound(), 2 * frames);
    if (this.recording) this.recording.push(...samples);
    if (this.node) this.node.port.postMessage(samples.slice());
  }

  setMuted(muted) {
    this.muted = muted;
    if (this.gain) this.gain.gain.value = muted ? 0 : 1;
    this.show();
  }

  show() {
    this.button.textContent = this.muted ? 'Unmute' : 'Mute';
    this.button.setAttribute('aria-pressed', String(this.muted));
    this.button.title = this.context ? '' : 'Sound starts with the first click or key';
  }
}
