// A canvas context for tests that records what is drawn, with the style in force at each call.
import type { Draw2D } from './tactical'

export interface Drawn {
  op: string
  args: number[]
  text?: string
  fill: string
  stroke: string
  font: string
  lineWidth: number
}

export class FakeContext implements Draw2D {
  fillStyle: string | CanvasGradient | CanvasPattern = '#000'
  strokeStyle: string | CanvasGradient | CanvasPattern = '#000'
  lineWidth = 1
  font = '10px sans-serif'
  textAlign: CanvasTextAlign = 'start'
  textBaseline: CanvasTextBaseline = 'alphabetic'
  ops: Drawn[] = []

  private note(op: string, args: number[], text?: string): void {
    this.ops.push({
      op,
      args,
      text,
      fill: String(this.fillStyle),
      stroke: String(this.strokeStyle),
      font: this.font,
      lineWidth: this.lineWidth,
    })
  }
  beginPath(): void {
    this.note('beginPath', [])
  }
  moveTo(x: number, y: number): void {
    this.note('moveTo', [x, y])
  }
  lineTo(x: number, y: number): void {
    this.note('lineTo', [x, y])
  }
  stroke(): void {
    this.note('stroke', [])
  }
  fill(): void {
    this.note('fill', [])
  }
  arc(x: number, y: number, r: number): void {
    this.note('arc', [x, y, r])
  }
  rect(x: number, y: number, w: number, h: number): void {
    this.note('rect', [x, y, w, h])
  }
  fillRect(x: number, y: number, w: number, h: number): void {
    this.note('fillRect', [x, y, w, h])
  }
  strokeRect(x: number, y: number, w: number, h: number): void {
    this.note('strokeRect', [x, y, w, h])
  }
  clearRect(x: number, y: number, w: number, h: number): void {
    this.note('clearRect', [x, y, w, h])
  }
  fillText(text: string, x: number, y: number): void {
    this.note('fillText', [x, y], text)
  }
  setLineDash(segments: number[]): void {
    this.note('setLineDash', [...segments])
  }

  texts(): Drawn[] {
    return this.ops.filter((o) => o.op === 'fillText')
  }
  count(op: string): number {
    return this.ops.filter((o) => o.op === op).length
  }
}
