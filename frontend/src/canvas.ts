// A canvas that fills its parent at the device's pixel density; the maps draw in logical pixels.
import { onBeforeUnmount, onMounted, type Ref } from 'vue'

export interface CanvasSize {
  width: number
  height: number
}

export function useFittedCanvas(
  canvas: Ref<HTMLCanvasElement | null>,
  resized: (ctx: CanvasRenderingContext2D, size: CanvasSize) => void,
): CanvasSize {
  const size: CanvasSize = { width: 0, height: 0 }
  let observer: ResizeObserver | null = null

  function fit(): void {
    const el = canvas.value
    const parent = el?.parentElement
    const ctx = el?.getContext('2d')
    if (!el || !parent || !ctx) return
    const dpr = window.devicePixelRatio || 1
    size.width = parent.clientWidth
    size.height = parent.clientHeight
    el.width = Math.max(1, Math.round(size.width * dpr))
    el.height = Math.max(1, Math.round(size.height * dpr))
    el.style.width = size.width + 'px'
    el.style.height = size.height + 'px'
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0)
    resized(ctx, size)
  }

  onMounted(() => {
    const parent = canvas.value?.parentElement
    if (!parent) return
    observer = new ResizeObserver(() => fit())
    observer.observe(parent)
    fit()
  })
  onBeforeUnmount(() => observer?.disconnect())
  return size
}

// Runs `draw` once on the next animation frame, however often it is asked for before then.
export function frameScheduler(draw: () => void) {
  let pending = 0
  return {
    request(): void {
      if (pending) return
      pending = requestAnimationFrame(() => {
        pending = 0
        draw()
      })
    },
    cancel(): void {
      if (pending) cancelAnimationFrame(pending)
      pending = 0
    },
  }
}
