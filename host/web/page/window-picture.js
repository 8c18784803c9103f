// A window's view as a picture (PNG), on the background chosen, with what is drawn
// over it at the picture's scale. Methods of HostWindow.

// What the view is drawn on, and the colours of what is drawn over it there.
export const BACKGROUNDS = {
  black: { hex: 0x000000, alpha: 1, light: false },
  white: { hex: 0xffffff, alpha: 1, light: true },
  transparent: { hex: 0x000000, alpha: 0, light: false },
};

export const pictureMethods = {
  // The view as a PNG (a data URL) at scale picture pixels a CSS pixel, on the
  // background named (BACKGROUNDS), with what is drawn over it at the same scale.
  png(scale = window.devicePixelRatio || 1, background = this.background) {
    const v = this.viewer;
    const r = v.renderer;
    const w = this.box.clientWidth;
    const h = this.box.clientHeight;
    const was = this.background;
    clearTimeout(this.settle);
    this.sharpen();
    if (background !== was) v.setBackgroundColor(BACKGROUNDS[background].hex, BACKGROUNDS[background].alpha);
    const same = Math.abs(scale - (r.devicePixelRatio || 1)) < 1e-6;
    if (!same) renderAtRatio(r, w, h, scale);
    v.render();
    const gl = r.getCanvas();
    const out = document.createElement('canvas');
    out.width = gl.width;
    out.height = gl.height;
    const ctx = out.getContext('2d');
    ctx.drawImage(gl, 0, 0);
    if (background !== was) {
      this.background = background;
      this.paintOnto(ctx, out.width / w);
      this.background = was;
      v.setBackgroundColor(BACKGROUNDS[was].hex, BACKGROUNDS[was].alpha);
    } else {
      this.paintOnto(ctx, out.width / w);
    }
    if (!same) r.setSize(w, h);
    v.render();
    return out.toDataURL('image/png');
  },

  paintOnto(ctx, scale) {
    if (!this.scene.points.length) return;
    ctx.save();
    ctx.setTransform(scale, 0, 0, scale, 0, 0);
    this.paint(ctx);
    ctx.restore();
  },
};

// Draws the next frames of a renderer at ratio pixels a CSS pixel, whatever the
// screen's (its own setSize takes the screen's, and puts it back).
export function renderAtRatio(r, w, h, ratio) {
  const canvas = r.getCanvas();
  r.devicePixelRatio = ratio;
  canvas.width = Math.round(w * ratio);
  canvas.height = Math.round(h * ratio);
  r._viewportWidth = canvas.width;
  r._viewportHeight = canvas.height;
  r.setViewport();
  r.getContext().viewport(0, 0, canvas.width, canvas.height);
  r.initFrameBuffer();
}
