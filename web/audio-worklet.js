// The page's sound player, in the audio thread: a ring of the samples the
// page sends after each frame, played at a rate that the ring's fill steers.
// It waits until the ring holds its target before it starts (and again after
// it runs dry), and reads a little faster while the ring holds more than the
// target, a little slower while it holds less, so that the sound follows the
// frames without drifting away from them or running out between them.
const kCapacity = 16384;  // stereo samples the ring holds; older ones give way
const kTarget = 0.05;     // seconds of sound the ring keeps ahead
const kSteer = 0.01;      // at most 1% faster or slower, which no one hears

class LumacartPlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.left = new Float32Array(kCapacity);
    this.right = new Float32Array(kCapacity);
    this.written = 0;  // samples written in all
    this.read = 0;     // where playing stands, in samples, with a fraction
    this.playing = false;
    this.port.onmessage = (event) => this.push(event.data);
  }

  push(samples) {
    const count = samples.length / 2;
    for (let i = 0; i < count; ++i) {
      const at = (this.written + i) % kCapacity;
      this.left[at] = samples[2 * i] / 32768;
      this.right[at] = samples[2 * i + 1] / 32768;
    }
    this.written += count;
    if (this.written - this.read > kCapacity - 1) this.read = this.written - (kCapacity - 1);
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    const target = kTarget * sampleRate;
    const fill = this.written - this.read;
    if (!this.playing && fill >= target) this.playing = true;
    const ahead = Math.max(-1, Math.min(1, (fill - target) / target));
    const step = 1 + kSteer * ahead;
    for (let j = 0; j < left.length; ++j) {
      if (!this.playing || this.written - this.read < 2) {
        this.playing = false;
        left[j] = 0;
        if (right) right[j] = 0;
        continue;
      }
      const whole = Math.floor(this.read);
      const fraction = this.read - whole;
      const a = whole % kCapacity, b = (whole + 1) % kCapacity;
      left[j] = this.left[a] + (this.left[b] - this.left[a]) * fraction;
      if (right) right[j] = this.right[a] + (this.right[b] - this.right[a]) * fraction;
      this.read += step;
    }
    return true;
  }
}

registerProcessor('lumacart-player', LumacartPlayer);
