import { useLayoutEffect, useRef } from "react";

/**
 * The latest `value`, for effects and event handlers that must not restart when
 * it changes. It is set once the render is committed (before any effect runs),
 * never during render; read it only outside render.
 */
export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
