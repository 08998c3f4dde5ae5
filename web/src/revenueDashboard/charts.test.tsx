import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { BarChart } from './BarChart';
import { barBoxes, DONUT_CIRCUMFERENCE, donutArcs } from './chartGeometry';
import { DonutChart } from './DonutChart';

afterEach(cleanup);

describe('donut geometry', () => {
  it('lays the arcs end to end clockwise from the top, in proportion to the positive values', () => {
    const arcs = donutArcs([
      { label: 'a', value: 1, color: 'red' },
      { label: 'b', value: -5, color: 'grey' },
      { label: 'c', value: 0, color: 'grey' },
      { label: 'd', value: 3, color: 'blue' },
    ]);
    expect(arcs).toEqual([
      { color: 'red', length: DONUT_CIRCUMFERENCE / 4, start: 0 },
      { color: 'blue', length: (3 * DONUT_CIRCUMFERENCE) / 4, start: DONUT_CIRCUMFERENCE / 4 },
    ]);
    expect(DONUT_CIRCUMFERENCE).toBeCloseTo(2 * Math.PI * 72);
  });

  it('draws the ring, the arcs and the centre texts', () => {
    const { container } = render(
      <DonutChart
        segments={[
          { label: 'a', value: 2, color: '#00838F' },
          { label: 'b', value: 2, color: '#3F51B5' },
        ]}
        centerLabel="Fee Credits"
        centerValue="₹4.0K"
      />,
    );
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('viewBox')).toBe('0 0 200 200');
    const [ring, ...arcs] = [...svg.querySelectorAll('circle')];
    expect([ring.getAttribute('r'), ring.getAttribute('stroke'), ring.getAttribute('stroke-width')]).toEqual([
      '72',
      '#ECEFF1',
      '24',
    ]);
    expect(arcs.map((a) => a.getAttribute('stroke'))).toEqual(['#00838F', '#3F51B5']);
    expect(arcs[1].getAttribute('stroke-dashoffset')).toBe(String(-DONUT_CIRCUMFERENCE / 2));
    expect(arcs[0].getAttribute('transform')).toBe('rotate(-90 100 100)');
    expect(screen.getByText('FEE CREDITS').getAttribute('y')).toBe('91');
    const value = screen.getByText('₹4.0K');
    expect([value.getAttribute('y'), value.getAttribute('font-size'), value.getAttribute('fill')]).toEqual([
      '115',
      '20',
      '#1A237E',
    ]);
    expect(screen.queryByText('No data')).toBeNull();
  });

  it('shows only "No data" when no value is positive', () => {
    const { container } = render(
      <DonutChart
        segments={[
          { label: 'a', value: -1, color: 'red' },
          { label: 'b', value: 0, color: 'blue' },
        ]}
        centerLabel="Cases"
        centerValue="-1"
      />,
    );
    expect(screen.getByText('No data').getAttribute('y')).toBe('107');
    expect(container.querySelectorAll('circle')).toHaveLength(1);
    expect(screen.queryByText('CASES')).toBeNull();
    expect(screen.queryByText('-1')).toBeNull();
  });
});

describe('bar geometry', () => {
  it('gives a single bar its whole slot less three units', () => {
    expect(barBoxes([{ label: 'a', value: 5 }])).toEqual([
      { x: 3.5, y: 18, width: 293, height: 62, centre: 150, valueX: 150, valueY: 14 },
    ]);
  });

  it('scales bars to the largest value, at least 1, with a 2-unit floor', () => {
    const boxes = barBoxes([
      { label: 'a', value: 10 },
      { label: 'b', value: 5 },
      { label: 'c', value: 0 },
      { label: 'd', value: -4 },
    ]);
    expect(boxes.map((b) => b.height)).toEqual([62, 31, 2, 2]);
    expect(boxes.every((b) => b.y + b.height === 80)).toBe(true);
    expect(boxes.map((b) => b.centre)).toEqual([39, 113, 187, 261]);
    expect(boxes[0].width).toBe(71);
    expect(barBoxes([{ label: 'a', value: 0.5 }])[0].height).toBe(31);
  });

  it('keeps bars at least 4 wide and the hover value between x 32 and 268', () => {
    const boxes = barBoxes(Array.from({ length: 100 }, () => ({ label: '', value: 1 })));
    expect(boxes[0].width).toBe(4);
    expect(boxes[0].valueX).toBe(32);
    expect(boxes[99].valueX).toBe(268);
  });
});

describe('BarChart', () => {
  it('shows "No data" in a 90 px box without bars', () => {
    render(<BarChart data={[]} color="#00838F" />);
    expect(screen.getByText('No data')).toHaveStyle({ height: '90px' });
  });

  it('writes the hovered bar’s value above it and raises its opacity', () => {
    const { container } = render(
      <BarChart
        data={[
          { label: "Jan'25", value: 1234567 },
          { label: "Feb'25", value: 10 },
        ]}
        color="#3F51B5"
      />,
    );
    const bars = [...container.querySelectorAll('rect')];
    expect(bars.map((b) => b.getAttribute('opacity'))).toEqual(['0.72', '0.72']);
    expect(screen.getByText("Jan'25").getAttribute('y')).toBe('95');
    fireEvent.mouseEnter(bars[0]);
    expect(bars[0].getAttribute('opacity')).toBe('1');
    const value = screen.getByText('12,34,567');
    expect(Number(value.getAttribute('y'))).toBe(18 - 4);
    fireEvent.mouseLeave(bars[0]);
    expect(screen.queryByText('12,34,567')).toBeNull();
  });

  it('writes the hover value with the given format', () => {
    const { container } = render(
      <BarChart data={[{ label: 'x', value: 150000 }]} color="#FF7043" formatValue={(n) => `₹${n / 100000}L`} />,
    );
    fireEvent.mouseEnter(container.querySelector('rect')!);
    expect(screen.getByText('₹1.5L')).toBeInTheDocument();
  });
});
