// Sums the downloaded pieces of one update download into a percentage.
export class DownloadProgress {
  private sum = 0
  private total: number | null = null
  percent = 0

  start(): void {
    this.sum = 0
    this.total = null
    this.percent = 0
  }

  add(chunk: unknown, total: unknown): number {
    if (typeof chunk === 'number' && Number.isFinite(chunk)) this.sum += chunk
    if (typeof total === 'number' && Number.isFinite(total) && total !== 0) {
      this.total = total
      this.percent = Math.min(100, Math.round((this.sum / total) * 100))
    }
    return this.percent
  }

  // Whether any piece came.
  started(): boolean {
    return this.sum > 0
  }

  // Whether the pieces reached the download's total; never without a known total.
  complete(): boolean {
    return this.total !== null && this.sum >= this.total
  }
}
