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

/** Wheel steps a mouse-wheel notch sends the host. */
export const STEPS_PER_NOTCH = 3;
/** A notch in pixels as the web engine reports it (its line step). */
export const PIXELS_PER_NOTCH = 40;
/** A notch in lines (the usual three lines per notch). */
export const LINES_PER_NOTCH = 3;
/** A page is scrolled as this many notches. */
export const NOTCHES_PER_PAGE = 3;

const DOM_DELTA_LINE = 1;
const DOM_DELTA_PAGE = 2;

/**
 * Turns vertical wheel deltas into whole host wheel steps in proportion to
 * how far the user scrolled: a notch gives 3, a touchpad's small deltas add
 * up until they make a step. The remainder is kept for the next event and
 * forgotten when the direction turns.
 */
export class WheelSteps {
  private rest = 0;

  take(deltaY: number, deltaMode: number): number {
    if (!Number.isFinite(deltaY) || deltaY === 0) return 0;
    const notches =
      deltaMode === DOM_DELTA_LINE
        ? deltaY / LINES_PER_NOTCH
        : deltaMode === DOM_DELTA_PAGE
          ? deltaY * NOTCHES_PER_PAGE
          : deltaY / PIXELS_PER_NOTCH;
    const steps = notches * STEPS_PER_NOTCH;
    if (Math.sign(steps) !== Math.sign(this.rest)) this.rest = 0;
    this.rest += steps;
    // The epsilon keeps 0.3 + 0.3 + … from falling just short of a whole step.
    const whole = Math.trunc(this.rest + Math.sign(this.rest) * 1e-9) || 0;
    this.rest -= whole;
    return whole;
  }
}
