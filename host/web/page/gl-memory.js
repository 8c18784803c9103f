// The 3D library's WebGL memory: the buffers and programs of a drawing it drops, and
// the frame buffers it makes anew at each resize, freed (it would keep them).

// Frees the WebGL buffers and programs of a drawing (an object of the 3D library's
// scene) that the library is about to drop: it would keep them, and a window redrawn
// often (a large molecule moved again and again) would fill the GPU's memory. The
// library's dispose forgets the radius and offset buffers of its impostors; they go
// here too.
export function freeDrawn(viewer, obj) {
  if (!obj) return;
  const gl = viewer.renderer?.getContext?.();
  const visit = (o) => {
    for (const child of o.children || []) visit(child);
    const g = o.geometry;
    if (g && !g.freed) {
      g.freed = true;
      if (gl)
        for (const group of g.geometryGroups || [])
          for (const k of ['__webglRadiusBuffer', '__webglOffsetBuffer'])
            if (group[k]) {
              gl.deleteBuffer(group[k]);
              group[k] = undefined;
            }
      g.dispose?.();
    }
    o.material?.dispose?.();
  };
  visit(obj);
  // The renderer keeps the vertex arrays of its last draw enabled; with their buffers
  // gone, its next draw of the frame to the screen would be refused.
  viewer.renderer?.disableAttributes?.();
}

// The renderer makes its frame buffer and the textures of the frame anew at each
// resize and keeps the old ones: those go first.
export function freeFrameBuffersOnResize(renderer) {
  const init = renderer?.initFrameBuffer;
  if (typeof init !== 'function') return;
  renderer.initFrameBuffer = function (...args) {
    const gl = this.getContext();
    if (gl && !gl.isContextLost()) {
      for (const k of ['_targetTexture', '_depthTexture', '_shadingTexture', '_scratchTexture']) if (this[k]) gl.deleteTexture(this[k]);
      if (this._fb) gl.deleteFramebuffer(this._fb);
      if (this._screenQuadVBO) gl.deleteBuffer(this._screenQuadVBO);
    }
    return init.apply(this, args);
  };
}
