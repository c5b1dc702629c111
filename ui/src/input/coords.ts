// Where the host's frame is drawn inside the canvas element, and how a pointer
// position maps to the host's full-frame pixels.

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/**
 * The part of the element's box that shows the picture. The canvas keeps its
 * proportions inside its box (letterboxed when the box is wider or taller), so
 * the picture is centred and scaled by the smaller of the two ratios.
 */
export function contentBox(box: Box, pixelWidth: number, pixelHeight: number): Box {
  if (pixelWidth <= 0 || pixelHeight <= 0 || box.width <= 0 || box.height <= 0) return box;
  const scale = Math.min(box.width / pixelWidth, box.height / pixelHeight);
  const width = pixelWidth * scale;
  const height = pixelHeight * scale;
  return {
    left: box.left + (box.width - width) / 2,
    top: box.top + (box.height - height) / 2,
    width,
    height,
  };
}

/** The host pixel under the pointer, kept inside the frame. */
export function pointerToFrame(
  clientX: number,
  clientY: number,
  box: Box,
  pixelWidth: number,
  pixelHeight: number,
): { x: number; y: number } {
  const c = contentBox(box, pixelWidth, pixelHeight);
  if (c.width <= 0 || c.height <= 0) return { x: 0, y: 0 };
  const x = Math.round(((clientX - c.left) * pixelWidth) / c.width);
  const y = Math.round(((clientY - c.top) * pixelHeight) / c.height);
  const clamp = (v: number, max: number) => Math.min(Math.max(v, 0), Math.max(max - 1, 0));
  return { x: clamp(x, pixelWidth), y: clamp(y, pixelHeight) };
}

/** The wheel step sent to the host: 3 lines in the direction of the vertical scroll. */
export function wheelDelta(deltaY: number): number {
  return Math.sign(deltaY) * 3;
}
