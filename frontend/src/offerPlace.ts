// Where a name box's floating offers go: under the box when they fit there, else on the side with
// more room (above the box near the window's bottom), always inside the window, never narrower
// than the box.

export const OFFERS_MAX_PX = 220
export const OFFERS_MIN_WIDTH_PX = 200
const GAP_PX = 2
const EDGE_PX = 4

export interface OfferPlace {
  left: number
  width: number
  // One of the two is set: the list's top edge under the box, or its bottom edge above it, both
  // from the window's own edges (top from the top, bottom from the bottom).
  top: number | null
  bottom: number | null
  maxHeight: number
  above: boolean
}

export interface BoxRect {
  left: number
  right: number
  top: number
  bottom: number
}

// `wanted`: the list's full height, 0 while not yet known.
export function offerPlace(box: BoxRect, wanted: number, windowWidth: number, windowHeight: number): OfferPlace {
  const need = Math.min(OFFERS_MAX_PX, wanted)
  const below = windowHeight - box.bottom - GAP_PX - EDGE_PX
  const aboveRoom = box.top - GAP_PX - EDGE_PX
  const above = need > below && aboveRoom > below
  const width = Math.min(Math.max(box.right - box.left, OFFERS_MIN_WIDTH_PX), windowWidth - 2 * EDGE_PX)
  const left = Math.max(EDGE_PX, Math.min(box.left, windowWidth - EDGE_PX - width))
  const room = Math.max(0, above ? aboveRoom : below)
  return {
    left,
    width,
    top: above ? null : box.bottom + GAP_PX,
    bottom: above ? windowHeight - box.top + GAP_PX : null,
    maxHeight: Math.min(OFFERS_MAX_PX, room),
    above,
  }
}
